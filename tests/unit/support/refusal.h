// The message with which a call refuses its input, for tables of bad input.
#pragma once

#include <string>

namespace tdr71x::test {

// `Error`'s message if `f` throws one, "(accepted)" if it returns.
template <class Error, class F>
std::string refusal(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(accepted)";
}

}  // namespace tdr71x::test
