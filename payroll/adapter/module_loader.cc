/*
 * Loads a module in stages: the file is checked, opened, its entry resolved and the entry's
 * version compared, and only then is the entry stored. The handle stays open for the life of the
 * Module, and a failure after opening closes it again.
 */
#include "payroll/adapter/module_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "payroll/adapter/elf_image.h"

namespace tolvs::payroll {

Module::~Module() {
  if (handle_ != nullptr) dlclose(handle_);
}

// An entry is NAME or NAME@VERSION: TOLVS@F looks up TOLVS at version F, and a name without @
// skips the version check.
Status Module::Load(const std::string& given_path, const std::string& entry) {
  // dlopen searches the library path for a name without a slash; the file checked must be the file loaded.
  const std::string path = given_path.find('/') == std::string::npos ? "./" + given_path : given_path;
  const std::string module = "the module " + given_path + " ";
  ElfImage image;
  const Status checked = image.Read(path);
  if (!checked.ok()) return Status::Error(module + checked.message());

  // RTLD_NOW makes an unresolved function fail here instead of at its first call.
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
    // Finding the symbol is not enough, since the lookup may have reached a dependency.
    s = SymbolVersion(image, handle_, symbol, name, &version);
    if (!s.ok()) {
      s = Status::Error(module + s.message());
    } else if (version != wanted) {
      s = Status::Error(module + "exports " + name +
                        (version.empty() ? " without a version" : " at version " + version) +
                        "; its entry must be " + name + " at version " + wanted);
    }
  }
  // Clearing the handle keeps the destructor from closing it twice.
  if (!s.ok()) {
    dlclose(handle_);
    handle_ = nullptr;
    return s;
  }
  entry_ = reinterpret_cast<ModuleEntry>(symbol);
  return Status::Ok();
}

// For /opt/x/bin/run this tries /opt/x/bin/libtolvs.so, then /opt/x/lib/libtolvs.so.
std::string DefaultModulePath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libtolvs.so";
  // Beside the executable in a build tree; in lib/ beside bin/ once installed.
  const std::filesystem::path beside = exe.parent_path() / "libtolvs.so";
  const std::filesystem::path installed = exe.parent_path().parent_path() / "lib" / "libtolvs.so";
  // When neither file exists the path beside the executable is returned, and loading it reports
  // the failure.
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec))
    return installed.string();
  return beside.string();
}

}  // namespace tolvs::payroll
