// An invalid argument that the caller can correct, reported as an ordinary error.
//
// Unlike `Panic` (an internal failure), a `ValueError` is part of a function's contract: the
// binding layer raises it as Python's ValueError with exactly this message and writes no
// diagnostic. The core throws it only for the length checks of the eigenbasis transforms.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tavu {

class ValueError : public std::exception {
public:
    explicit ValueError(std::string message) : message_(std::move(message)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

}  // namespace tavu
