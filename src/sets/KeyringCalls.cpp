#include "sets/KeyringCalls.h"

#include "platform/LibraryOnDemand.h"

namespace {

KeyringCalls Load()
{
    static const LibraryOnDemand library("libsecret-1.so.0");
    KeyringCalls calls{};
    calls.password_lookup_sync = library.Function<decltype(calls.password_lookup_sync)>("secret_password_lookup_sync");
    calls.password_store_sync = library.Function<decltype(calls.password_store_sync)>("secret_password_store_sync");
    calls.password_free = library.Function<decltype(calls.password_free)>("secret_password_free");
    return calls;
}

}  // namespace

const KeyringCalls& Keyring()
{
    // A static initialised by a call that throws is tried again by the next call.
    static const KeyringCalls calls = Load();
    return calls;
}
