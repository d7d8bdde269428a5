/*
 * Finds the version a loaded symbol is defined at by pairing the loader's view with the file's.
 * The loader gives the symbol's table entry in memory; its distance from the table start gives an
 * index, which selects a number in DT_VERSYM, and the chain at DT_VERDEF turns that number into a
 * name.
 */
#include "payroll/adapter/elf_image.h"

#include <dlfcn.h>

namespace tolvs::payroll {
namespace {

// Copies the bytes out because a position in the image need not be aligned for T. A null from At
// becomes an empty optional.
template <typename T>
std::optional<T> Load(const unsigned char* bytes) {
  if (bytes == nullptr) return std::nullopt;
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

Status SymbolVersion(const ElfImage& image, void* handle, void* symbol, std::string_view name,
                     std::string* version) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0)
    return Status::Error(std::string("cannot be inspected: ") + dlerror());
  Dl_info info;
  link_map* owner = nullptr;
  void* entry = nullptr;  // the symbol's ElfW(Sym) in the loaded image
  // A lookup through a handle also searches the library's dependencies, so the owner must be the
  // handle's own link map.
  if (dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner != map ||
      dladdr1(symbol, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) {
    return Status::Error("does not define " + std::string(name) + " itself");
  }
  const auto symtab = image.Dynamic(DT_SYMTAB);
  const auto strtab = image.Dynamic(DT_STRTAB);
  const auto strsz = image.Dynamic(DT_STRSZ);
  // Subtracting l_addr gives the unrelocated address the image uses. With 24-byte symbols, an
  // entry 72 bytes into the table has index 3.
  const uint64_t offset = reinterpret_cast<uintptr_t>(entry) - map->l_addr - symtab.value_or(0);
  if (!symtab || !strtab || !strsz || offset % sizeof(ElfW(Sym)) != 0) {
    return Status::Error("has a dynamic symbol table that does not match what was loaded");
  }
  const uint64_t index = offset / sizeof(ElfW(Sym));
  const auto sym = Load<ElfW(Sym)>(image.At(*symtab + offset, sizeof(ElfW(Sym))));
  const unsigned char* names = image.At(*strtab, *strsz);
  // The file's entry must carry the same name and relocate to the same address, which ties the
  // index to this symbol.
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
  // For example, 0x8002 becomes index 2.
  const ElfW(Half) wanted = *ndx & 0x7fff;  // the top bit marks a hidden (non-default) version
  if (wanted == VER_NDX_LOCAL || wanted == VER_NDX_GLOBAL) return Status::Ok();
  // The version definitions are a chain of Verdef records, each with its names in Verdaux records after it.
  auto at = image.Dynamic(DT_VERDEF);
  const uint64_t count = image.Dynamic(DT_VERDEFNUM).value_or(0);
  // The count bounds the walk even if the chain loops back on itself.
  for (uint64_t i = 0; at && i < count; ++i) {
    const auto def = Load<ElfW(Verdef)>(image.At(*at, sizeof(ElfW(Verdef))));
    if (!def) break;
    // The base definition names the library itself, not a symbol version.
    if (def->vd_ndx == wanted && (def->vd_flags & VER_FLG_BASE) == 0) {
      // The first Verdaux holds the version's own name; later ones name its parents.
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

}  // namespace tolvs::payroll
