// The file of a module as dlopen would map it, checked before it is loaded: an ELF shared object of this
// build's class and byte order whose program headers and loaded segments lie within the file (a cut file
// would otherwise fault inside dlopen), and the version its entry symbol is defined at.
#ifndef TOLVS_PAYROLL_ADAPTER_ELF_IMAGE_H_
#define TOLVS_PAYROLL_ADAPTER_ELF_IMAGE_H_

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "payroll/backend/status.h"

namespace tolvs::payroll {

inline constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
inline constexpr unsigned char kNativeData =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// Whether [offset, offset + length) lies within `size` bytes, without overflow.
inline bool Within(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// The start of a module file as dlopen maps it: the ELF header, the program headers, and every byte up to
// the end of the last loaded segment (the dynamic section, symbols and version tables all lie there).
class ElfImage {
 public:
  // Reads and checks the file; the message says what is wrong, after "the module PATH ".
  Status Read(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::Error(std::string("cannot be read: ") + std::strerror(errno));
    const Status s = ReadOpen(fd);
    close(fd);
    return s;
  }

  // The bytes at virtual address `address` of the unrelocated image, `length` long, when a loaded segment's
  // file part holds all of them.
  const unsigned char* At(uint64_t address, uint64_t length) const {
    for (const ElfW(Phdr) & p : segments_) {
      if (p.p_type != PT_LOAD || address < p.p_vaddr) continue;
      const uint64_t into = address - p.p_vaddr;
      if (Within(into, length, p.p_filesz)) return bytes_.data() + p.p_offset + into;
    }
    return nullptr;
  }

  // The value of the first dynamic entry with `tag`.
  std::optional<uint64_t> Dynamic(int64_t tag) const {
    for (const ElfW(Dyn) & d : dynamic_) {
      if (d.d_tag == tag) return d.d_un.d_val;
    }
    return std::nullopt;
  }

 private:
  Status ReadOpen(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return Status::Error(std::string("cannot be read: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Status::Error("is not a regular file");
    const auto size = static_cast<uint64_t>(st.st_size);
    ElfW(Ehdr) header;
    if (size < sizeof header) {
      return Status::Error("is not a shared object: it is " + std::to_string(size) +
                           " bytes long, shorter than an ELF header");
    }
    TOLVS_RETURN_IF_ERROR(ReadAt(fd, 0, sizeof header, &header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
      return Status::Error("is not a shared object: it does not start with the ELF magic number");
    }
    if (header.e_ident[EI_CLASS] != kNativeClass) {
      return Status::Error("is not a shared object of this build: its ELF class is " +
                           std::to_string(header.e_ident[EI_CLASS]) + ", not " +
                           std::to_string(kNativeClass));
    }
    if (header.e_ident[EI_DATA] != kNativeData) {
      return Status::Error("is not a shared object of this build: its byte order (EI_DATA) is " +
                           std::to_string(header.e_ident[EI_DATA]) + ", not " + std::to_string(kNativeData));
    }
    if (header.e_type != ET_DYN) {
      return Status::Error("is not a shared object: its ELF type is " + std::to_string(header.e_type) +
                           ", not ET_DYN (" + std::to_string(ET_DYN) + ")");
    }
    if (header.e_phentsize != sizeof(ElfW(Phdr))) {
      return Status::Error("is not a shared object of this build: its program headers are " +
                           std::to_string(header.e_phentsize) + " bytes each, not " +
                           std::to_string(sizeof(ElfW(Phdr))));
    }
    const uint64_t headers = uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (!Within(header.e_phoff, headers, size)) {
      return Status::Error("is cut short: its program headers end at byte " +
                           std::to_string(header.e_phoff + headers) + " but the file has " +
                           std::to_string(size) + " bytes");
    }
    segments_.resize(header.e_phnum);
    TOLVS_RETURN_IF_ERROR(ReadAt(fd, header.e_phoff, headers, segments_.data()));
    uint64_t loaded_end = 0;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
      const ElfW(Phdr)& p = segments_[i];
      if (p.p_type != PT_LOAD && p.p_type != PT_DYNAMIC) continue;
      if (!Within(p.p_offset, p.p_filesz, size)) {
        return Status::Error("is cut short: its segment " + std::to_string(i) + " (" +
                             (p.p_type == PT_LOAD ? "PT_LOAD" : "PT_DYNAMIC") + ") ends at byte " +
                             std::to_string(p.p_offset + p.p_filesz) + " but the file has " +
                             std::to_string(size) + " bytes");
      }
      loaded_end = std::max<uint64_t>(loaded_end, p.p_offset + p.p_filesz);
    }
    bytes_.resize(loaded_end);
    TOLVS_RETURN_IF_ERROR(ReadAt(fd, 0, loaded_end, bytes_.data()));
    for (const ElfW(Phdr) & p : segments_) {
      if (p.p_type != PT_DYNAMIC) continue;
      dynamic_.resize(p.p_filesz / sizeof(ElfW(Dyn)));
      std::memcpy(dynamic_.data(), bytes_.data() + p.p_offset, dynamic_.size() * sizeof(ElfW(Dyn)));
      const auto end = std::find_if(dynamic_.begin(), dynamic_.end(),
                                    [](const ElfW(Dyn) & d) { return d.d_tag == DT_NULL; });
      dynamic_.erase(end, dynamic_.end());
    }
    return Status::Ok();
  }

  static Status ReadAt(int fd, uint64_t offset, uint64_t length, void* out) {
    auto* to = static_cast<char*>(out);
    while (length > 0) {
      const ssize_t n = pread(fd, to, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        return Status::Error(std::string("cannot be read: ") +
                             (n < 0 ? std::strerror(errno) : "it shrank while read"));
      to += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<uint64_t>(n);
    }
    return Status::Ok();
  }

  std::vector<ElfW(Phdr)> segments_;
  std::vector<ElfW(Dyn)> dynamic_;
  std::vector<unsigned char> bytes_;
};

// The version node of the definition `symbol` (resolved in `handle`, loaded from `image`), "" when it has no
// version; or a message, after "the module PATH ", when the symbol is not the library's own.
Status SymbolVersion(const ElfImage& image, void* handle, void* symbol, std::string_view name,
                     std::string* version);

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_ADAPTER_ELF_IMAGE_H_
