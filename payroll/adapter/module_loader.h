// Loading the deduction module: the file checked, dlopen, and its entry resolved by a versioned name
// NAME@VER.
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
  //
  // Before dlopen the file must be an ELF shared object of this build (class, byte order, ET_DYN) whose
  // program headers and loaded segments lie whole within it: dlopen maps a file cut short past its end, and
  // the host dies of SIGBUS when it touches those pages. A versioned entry must be defined by the library
  // itself at exactly that version: dlvsym also returns a symbol that has no version at all. A path without a
  // slash names a file in the working directory, never one found on the library search path.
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
