/*
 * Keeps one pair of host pointers per thread. Constructing a binding saves the current pair and
 * replaces it; destruction puts it back, so nested bindings must end in reverse order.
 */
#include "host/binding.h"

namespace tolvs {
namespace {

thread_local HostData* bound_data = nullptr;
thread_local HostServices* bound_services = nullptr;

}  // namespace

HostBinding::HostBinding(HostData& data, HostServices& services)
    : previous_data_(bound_data), previous_services_(bound_services) {
  bound_data = &data;
  bound_services = &services;
}

HostBinding::~HostBinding() {
  bound_data = previous_data_;
  bound_services = previous_services_;
}

HostData* BoundHostData() { return bound_data; }
HostServices* BoundHostServices() { return bound_services; }

}  // namespace tolvs
