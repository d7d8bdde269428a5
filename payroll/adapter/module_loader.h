// Loading the deduction module: dlopen, and its entry resolved by a versioned name NAME@VER.
#ifndef TOLVS_PAYROLL_ADAPTER_MODULE_LOADER_H_
#define TOLVS_PAYROLL_ADAPTER_MODULE_LOADER_H_

#include <string>

#include "payroll/backend/status.h"

namespace tolvs::payroll {

using ModuleEntry = void (*)();

class Module {
 public:
  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module();

  // Loads the library at `path` and resolves `entry` ("TOLVS@F": symbol TOLVS at version node F).
  Status Load(const std::string& path, const std::string& entry);
  ModuleEntry entry() const { return entry_; }

 private:
  void* handle_ = nullptr;
  ModuleEntry entry_ = nullptr;
};

// libtolvs.so beside the running executable.
std::string DefaultModulePath();

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_ADAPTER_MODULE_LOADER_H_
