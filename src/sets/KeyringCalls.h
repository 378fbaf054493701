// KeyringCalls: the libsecret functions that keep archive passwords in the desktop's keyring, from
// libsecret loaded when the keyring is first asked, so that runs that never ask do not load it.
#pragma once

#include <libsecret/secret.h>

struct KeyringCalls {
    gchar* (*password_lookup_sync)(const SecretSchema* schema, GCancellable* cancellable, GError** error, ...);
    gboolean (*password_store_sync)(const SecretSchema* schema, const gchar* collection, const gchar* label,
                                    const gchar* password, GCancellable* cancellable, GError** error, ...);
    void (*password_free)(gchar* password);
};

// libsecret's functions, loaded once; raises Error when libsecret cannot be loaded.
const KeyringCalls& Keyring();
