#pragma once

#include <cstdint>
#include <string>

#include "crypto/primitives/crypto_backend.h"
#include "domain/keys/generated_value.h"
#include "domain/keys/generator_settings.h"

namespace ostrel::domain {

// Makes passwords, passphrases, PINs and pronounceable strings from the backend's secure
// random source, each choice uniform (rejection sampling, no modulo bias). Holds nothing
// but the backend, which must outlive it; cheap to make for every use.
class SecretGenerator {
public:
    explicit SecretGenerator(crypto::CryptoBackend& backend) : m_backend(backend) {}

    GeneratedValue generate(const GeneratorSettings& settings);

    // The random mode's alphabet: lower-case letters, then upper-case, digits and the 24
    // symbols as the flags ask, less the ambiguous characters when asked; never empty.
    static std::string alphabetFor(const GeneratorSettings& settings);

    // Below 40 bits weak, below 60 fair, below 80 strong, else excellent.
    static GeneratedStrength strengthOf(double bits);

private:
    friend struct SecretGeneratorTestAccess;

    // Uniform in 0..n-1 from as few whole bytes as hold n, redrawing values at or above
    // the largest multiple of n; 0 without drawing when n <= 1.
    std::uint32_t below(std::uint32_t n);

    GeneratedValue random(const GeneratorSettings& settings);
    GeneratedValue pronounceable(const GeneratorSettings& settings);
    GeneratedValue passphrase(const GeneratorSettings& settings);
    GeneratedValue pin(const GeneratorSettings& settings);

    crypto::CryptoBackend& m_backend;
};

}  // namespace ostrel::domain
