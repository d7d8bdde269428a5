// The built module as a host loads it: dlopen, the entry resolved as NAME@VER, one loan run through it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "testsupport/scripted_host.h"

namespace tolvs {
namespace {

TEST(Module, LoadsResolvesTolvsAtFAndRunsALoan) {
  void* handle = dlopen(TOLVS_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto* entry = reinterpret_cast<void (*)()>(dlvsym(handle, "TOLVS", "F"));
  ASSERT_NE(entry, nullptr) << "TOLVS@F not found";
  EXPECT_EQ(dlsym(handle, "_ZN5tolvs12DeductionRun3RunEv"), nullptr) << "the engine must not be exported";

  entry();  // no host bound to this thread: nothing to run on, and no crash

  testing::BoundScriptedHost host;
  host.msp.N_PRESTAMO = "L1";
  host.msp.Cuota = 300;
  host.cmp.CPTO_K = "K1";
  host.balances["0,0,-"] = 1000;
  host.variables["MSP:DEBUGTOLVU"] = "1";
  entry();
  ASSERT_EQ(host.entries.size(), 1u);
  EXPECT_EQ(host.entries[0].Concepto.view(), "K1  ");
  EXPECT_EQ(host.entries[0].Valor, 300);
  EXPECT_EQ(host.trace.size(), 5u);  // the run's three lines and the two of the late-interest rate and amount

  dlclose(handle);
}

TEST(Module, TheHostsStopExceptionPassesThroughTheExport) {
  void* handle = dlopen(TOLVS_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto* entry = reinterpret_cast<void (*)()>(dlvsym(handle, "TOLVS", "F"));
  ASSERT_NE(entry, nullptr);
  testing::BoundScriptedHost host;
  host.msp.Cuota = 10;
  host.cmp.CPTO_K = "K1";
  host.fail_statement[Table::LIB] = {"Error de archivo", "no such table: LIB"};
  host.continue_at_stop = false;
  EXPECT_THROW(entry(), testing::RunEndedByUser);
  EXPECT_EQ(host.stops, std::vector<std::string>{"Error de archivo LIB  no such table: LIB"});
  EXPECT_TRUE(host.entries.empty());
  dlclose(handle);
}

}  // namespace
}  // namespace tolvs
