// A module function whose record names a parameter that its _impl does not take.
#include "fixture.hpp"

namespace tavu::frame::compile_check {

constexpr Signature sum_sig{"sum()", {"a", "b", "c"}};
std::string sum(std::uint64_t a, std::uint64_t b);

PyMethodDef sum_def = {"sum", fastcall<function<sum_sig, sum>>(), fastcall_flags, nullptr};

}  // namespace tavu::frame::compile_check
