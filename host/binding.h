// The binding of a host to the calling thread.
//
// A host binds its HostData and HostServices to the thread before it calls the module; the module looks them
// up at the start of the run and of each routine. The binding lives only in libtolvs_host.so, so the host and
// the module see the same one.
#ifndef TOLVS_HOST_BINDING_H_
#define TOLVS_HOST_BINDING_H_

#include "host/host_data.h"
#include "host/host_services.h"

namespace tolvs {

// Binds for its lifetime; restores the binding it found (so bindings nest).
class HostBinding {
 public:
  HostBinding(HostData& data, HostServices& services);
  ~HostBinding();
  HostBinding(const HostBinding&) = delete;
  HostBinding& operator=(const HostBinding&) = delete;

 private:
  HostData* previous_data_;
  HostServices* previous_services_;
};

// The calling thread's bound host, or nullptr when none is bound.
HostData* BoundHostData();
HostServices* BoundHostServices();

}  // namespace tolvs

#endif  // TOLVS_HOST_BINDING_H_
