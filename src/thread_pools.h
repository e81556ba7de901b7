#pragma once
// The asynchronous run time: worker threads for command tasks, and a separate
// pool for blocking work such as thumbnail jobs. Both live for the process;
// when it ends, tasks still running are abandoned, not joined.
#include <asio/thread_pool.hpp>

namespace trevallion {

asio::thread_pool& worker_pool();
asio::thread_pool& blocking_pool();

}  // namespace trevallion
