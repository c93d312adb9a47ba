// The models' logs for tests and reports keep the most recent entries only: a simulator run
// of hours or a fuzzer's millions of inputs would otherwise grow them without end.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace model_log {

// Far more than any test or report looks at.
constexpr size_t kLimit = 1 << 16;

// Appends `entry`; at the limit the oldest half goes first (amortised constant time).
template<class T>
void append(std::vector<T>& log, std::type_identity_t<T> entry, size_t limit = kLimit) {
    if(log.size() >= limit) log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - limit / 2));
    log.push_back(std::move(entry));
}

} // namespace model_log
