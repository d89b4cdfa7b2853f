/*
 * Wraps GLib, GIO and WebKit handles in std::unique_ptr, each with a deleter that calls the
 * matching release function, so an owner gives back its reference or buffer once when it leaves
 * scope.
 */
#pragma once

#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace lumidrop::shell {

// Drops one reference rather than destroying the object, so other holders of the same GObject keep
// it alive.
struct GObjectDeleter {
    void operator()(gpointer object) const {
        if (object != nullptr)
            g_object_unref(object);
    }
};
// T is the concrete GObject type, such as GInputStream, and the pointer owns the one reference
// that the creating call returned.
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GCharDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<gchar, GCharDeleter>;

struct UserScriptDeleter {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptDeleter>;

struct GBytesDeleter {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GVariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

struct ApplicationInfoDeleter {
    void operator()(WebKitApplicationInfo* info) const { webkit_application_info_unref(info); }
};
using ApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, ApplicationInfoDeleter>;

// g_strfreev frees each string of the NULL-terminated array and then the array itself, so the
// pointer owns both.
struct StrvDeleter {
    void operator()(gchar** list) const { g_strfreev(list); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvDeleter>;

} // namespace lumidrop::shell
