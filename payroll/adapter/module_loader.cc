#include "payroll/adapter/module_loader.h"

#include <dlfcn.h>

#include <filesystem>

namespace tolvs::payroll {

Module::~Module() {
  if (handle_ != nullptr) dlclose(handle_);
}

Status Module::Load(const std::string& path, const std::string& entry) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) return Status::Error("cannot load the module " + path + ": " + dlerror());
  const std::size_t at = entry.find('@');
  void* symbol = at == std::string::npos
                     ? dlsym(handle_, entry.c_str())
                     : dlvsym(handle_, entry.substr(0, at).c_str(), entry.substr(at + 1).c_str());
  if (symbol == nullptr) return Status::Error("the module " + path + " has no entry " + entry);
  entry_ = reinterpret_cast<ModuleEntry>(symbol);
  return Status::Ok();
}

std::string DefaultModulePath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libtolvs.so";
  return (exe.parent_path() / "libtolvs.so").string();
}

}  // namespace tolvs::payroll
