// detail: the ciphers a connection offers, in the order of preference.
//
// Where the processor encrypts AES in hardware (x86-64 AES-NI with carry-less multiply, or
// the ARMv8 AES and PMULL instructions), AES-GCM comes first: it costs both ends a fraction of
// what ChaCha20-Poly1305 costs, and a download over loopback is bounded by the server's one
// process per connection, which encrypts every byte. Elsewhere ChaCha20-Poly1305 comes first,
// as it runs in constant time in software. The set of ciphers offered is the same either way,
// so every server that connected before still does.
//
//   ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, detail::PreferredCiphers());
#pragma once

namespace korvel::sshsess::detail {

// The cipher list for libssh, for this machine's processor.
const char* PreferredCiphers();
// The list for a processor with or without AES instructions.
const char* CiphersFor(bool aesHardware);
// Whether this processor has the AES and carry-less multiply instructions that make AES-GCM
// fast.
bool HasAesHardware();

}  // namespace korvel::sshsess::detail
