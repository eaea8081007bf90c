#pragma once
// Internal: the threads the connections' engines run on. Each is a runtime of its own with a
// single thread, so an engine's own follow-up work and timers stay on its thread and wake no
// other; a connection keeps its thread for its whole life, and connections take the threads
// in turn. Started on first use, stopped at process exit.

#include <asio/any_io_executor.hpp>

namespace tandolin::netz::detail {

asio::any_io_executor maschinenfaden();

}  // namespace tandolin::netz::detail
