#include "payroll/adapter/module_loader.h"

#include <dlfcn.h>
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
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvs::payroll {
namespace {

constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kNativeData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// Whether [offset, offset + length) lies within `size` bytes, without overflow.
bool Within(uint64_t offset, uint64_t length, uint64_t size) {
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

template <typename T>
std::optional<T> Load(const unsigned char* bytes) {
  if (bytes == nullptr) return std::nullopt;
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The version node of the definition `symbol` (resolved in `handle`, loaded from `image`), "" when it has no
// version; or a message, after "the module PATH ", when the symbol is not the library's own.
Status VersionOf(const ElfImage& image, void* handle, void* symbol, std::string_view name,
                 std::string* version) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0)
    return Status::Error(std::string("cannot be inspected: ") + dlerror());
  Dl_info info;
  link_map* owner = nullptr;
  void* entry = nullptr;  // the symbol's ElfW(Sym) in the loaded image
  if (dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner != map ||
      dladdr1(symbol, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) {
    return Status::Error("does not define " + std::string(name) + " itself");
  }
  const auto symtab = image.Dynamic(DT_SYMTAB);
  const auto strtab = image.Dynamic(DT_STRTAB);
  const auto strsz = image.Dynamic(DT_STRSZ);
  const uint64_t offset = reinterpret_cast<uintptr_t>(entry) - map->l_addr - symtab.value_or(0);
  if (!symtab || !strtab || !strsz || offset % sizeof(ElfW(Sym)) != 0) {
    return Status::Error("has a dynamic symbol table that does not match what was loaded");
  }
  const uint64_t index = offset / sizeof(ElfW(Sym));
  const auto sym = Load<ElfW(Sym)>(image.At(*symtab + offset, sizeof(ElfW(Sym))));
  const unsigned char* names = image.At(*strtab, *strsz);
  if (!sym || names == nullptr || sym->st_name >= *strsz ||
      std::string_view(reinterpret_cast<const char*>(names) + sym->st_name,
                       strnlen(reinterpret_cast<const char*>(names) + sym->st_name, *strsz - sym->st_name)) !=
          name ||
      map->l_addr + sym->st_value != reinterpret_cast<uintptr_t>(symbol)) {
    return Status::Error("has a dynamic symbol table that does not match what was loaded");
  }
  version->clear();
  const auto versym = image.Dynamic(DT_VERSYM);
  if (!versym) return Status::Ok();  // no symbol of the library has a version
  const auto ndx = Load<ElfW(Half)>(image.At(*versym + index * sizeof(ElfW(Half)), sizeof(ElfW(Half))));
  if (!ndx) return Status::Error("has a symbol version table that does not cover " + std::string(name));
  const ElfW(Half) wanted = *ndx & 0x7fff;  // the top bit marks a hidden (non-default) version
  if (wanted == VER_NDX_LOCAL || wanted == VER_NDX_GLOBAL) return Status::Ok();
  // The version definitions are a chain of Verdef records, each with its names in Verdaux records after it.
  auto at = image.Dynamic(DT_VERDEF);
  const uint64_t count = image.Dynamic(DT_VERDEFNUM).value_or(0);
  for (uint64_t i = 0; at && i < count; ++i) {
    const auto def = Load<ElfW(Verdef)>(image.At(*at, sizeof(ElfW(Verdef))));
    if (!def) break;
    if (def->vd_ndx == wanted && (def->vd_flags & VER_FLG_BASE) == 0) {
      const auto aux = Load<ElfW(Verdaux)>(image.At(*at + def->vd_aux, sizeof(ElfW(Verdaux))));
      if (!aux || aux->vda_name >= *strsz) break;
      const char* text = reinterpret_cast<const char*>(names) + aux->vda_name;
      version->assign(text, strnlen(text, *strsz - aux->vda_name));
      return Status::Ok();
    }
    if (def->vd_next == 0) break;
    *at += def->vd_next;
  }
  return Status::Error("gives " + std::string(name) + " the version index " + std::to_string(wanted) +
                       ", which none of its version definitions names");
}

}  // namespace

Module::~Module() {
  if (handle_ != nullptr) dlclose(handle_);
}

Status Module::Load(const std::string& given_path, const std::string& entry) {
  // dlopen searches the library path for a name without a slash; the file checked must be the file loaded.
  const std::string path = given_path.find('/') == std::string::npos ? "./" + given_path : given_path;
  const std::string module = "the module " + given_path + " ";
  ElfImage image;
  const Status checked = image.Read(path);
  if (!checked.ok()) return Status::Error(module + checked.message());

  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) return Status::Error("cannot load the module " + given_path + ": " + dlerror());
  const std::size_t at = entry.find('@');
  const std::string name = entry.substr(0, at);
  void* symbol = at == std::string::npos ? dlsym(handle_, entry.c_str())
                                         : dlvsym(handle_, name.c_str(), entry.substr(at + 1).c_str());
  Status s = symbol != nullptr ? Status::Ok() : Status::Error(module + "has no entry " + entry);
  if (s.ok() && at != std::string::npos) {
    const std::string wanted = entry.substr(at + 1);
    std::string version;
    s = VersionOf(image, handle_, symbol, name, &version);
    if (!s.ok()) {
      s = Status::Error(module + s.message());
    } else if (version != wanted) {
      s = Status::Error(module + "exports " + name +
                        (version.empty() ? " without a version" : " at version " + version) +
                        "; its entry must be " + name + " at version " + wanted);
    }
  }
  if (!s.ok()) {
    dlclose(handle_);
    handle_ = nullptr;
    return s;
  }
  entry_ = reinterpret_cast<ModuleEntry>(symbol);
  return Status::Ok();
}

std::string DefaultModulePath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libtolvs.so";
  // Beside the executable in a build tree; in lib/ beside bin/ once installed.
  const std::filesystem::path beside = exe.parent_path() / "libtolvs.so";
  const std::filesystem::path installed = exe.parent_path().parent_path() / "lib" / "libtolvs.so";
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec))
    return installed.string();
  return beside.string();
}

}  // namespace tolvs::payroll
