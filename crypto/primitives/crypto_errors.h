#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::crypto {

// Root of the crypto library's errors; never thrown bare.
class OstrelCryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // The error's class name, as toString shows it.
    virtual const char* className() const noexcept = 0;
    std::string message() const { return what(); }
    // "<ClassName>: <message>"
    std::string toString() const { return std::string(className()) + ": " + what(); }
};

// Every failed authenticated open. The text never says which check failed.
class DecryptionFailure : public OstrelCryptoError {
public:
    static constexpr const char* kMessage = "authentication failed";
    DecryptionFailure() : OstrelCryptoError(kMessage) {}
    const char* className() const noexcept override { return "DecryptionFailure"; }
};

// A destroyed SecureBytes was used.
class KeyDestroyedError : public OstrelCryptoError {
public:
    static constexpr const char* kMessage = "key material has been destroyed";
    KeyDestroyedError() : OstrelCryptoError(kMessage) {}
    const char* className() const noexcept override { return "KeyDestroyedError"; }
};

// A stored record does not parse.
class MalformedRecordError : public OstrelCryptoError {
public:
    using OstrelCryptoError::OstrelCryptoError;
    const char* className() const noexcept override { return "MalformedRecordError"; }
};

// The caller passed unusable parameters.
class InvalidParametersError : public OstrelCryptoError {
public:
    using OstrelCryptoError::OstrelCryptoError;
    const char* className() const noexcept override { return "InvalidParametersError"; }
};

}  // namespace ostrel::crypto
