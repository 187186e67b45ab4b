// Ownership of GLib and GObject references. Every reference the shell holds
// goes through one of these, so nothing is released twice or leaked.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace fernlake::gobj {

struct ObjectUnref {
  void operator()(gpointer p) const noexcept { g_object_unref(p); }
};

// A strong reference to a GObject.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (a "transfer full" result).
  static Ref adopt(T* p) noexcept { return Ref(p); }
  // Adds a reference of its own ("transfer none").
  static Ref retain(T* p) noexcept {
    if (p) g_object_ref(p);
    return Ref(p);
  }
  // Sinks a floating reference, or adds one.
  static Ref sink(T* p) noexcept {
    if (p) g_object_ref_sink(p);
    return Ref(p);
  }

  T* get() const noexcept { return ptr_.get(); }
  T* release() noexcept { return ptr_.release(); }
  explicit operator bool() const noexcept { return static_cast<bool>(ptr_); }
  void reset() noexcept { ptr_.reset(); }

 private:
  explicit Ref(T* p) noexcept : ptr_(p) {}
  std::unique_ptr<T, ObjectUnref> ptr_;
};

// Owns a GError: one made here, or one a call reports through `out()`.
class Error {
 public:
  Error() = default;
  explicit Error(GError* error) noexcept : raw_(error) {}
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  Error(Error&& o) noexcept : raw_(std::exchange(o.raw_, nullptr)) {}
  Error& operator=(Error&& o) noexcept {
    if (this != &o) {
      clear();
      raw_ = std::exchange(o.raw_, nullptr);
    }
    return *this;
  }
  ~Error() { clear(); }

  // For a GError** out-parameter: `call(..., error.out())`.
  GError** out() noexcept {
    clear();
    return &raw_;
  }
  GError* get() const noexcept { return raw_; }
  explicit operator bool() const noexcept { return raw_ != nullptr; }
  std::string message() const { return raw_ ? raw_->message : ""; }

 private:
  void clear() noexcept {
    if (raw_) g_error_free(std::exchange(raw_, nullptr));
  }
  GError* raw_ = nullptr;
};

// Frees with the given function: boxed types and plain GLib allocations,
// e.g. Owned<WebKitApplicationInfo, webkit_application_info_unref>.
template <class T, auto Free>
struct FreeWith {
  void operator()(T* p) const noexcept { Free(p); }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<T, Free>>;

using CString = Owned<gchar, g_free>;
using Variant = Owned<GVariant, g_variant_unref>;
using Bytes = Owned<GBytes, g_bytes_unref>;

// The GDestroyNotify for data handed over from a unique_ptr<T>.
template <class T>
void destroy(gpointer p) noexcept {
  delete static_cast<T*>(p);
}

// A GBytes that owns the string it reads in place.
inline Bytes bytes_owning(std::string text) {
  auto owned = std::make_unique<std::string>(std::move(text));
  const char* data = owned->data();
  const std::size_t size = owned->size();
  return Bytes(g_bytes_new_with_free_func(data, size, &destroy<std::string>, owned.release()));
}

// Hands `value` to the object: freed with it, or when the key is set again.
template <class T>
void attach(gpointer object, const char* key, std::unique_ptr<T> value) {
  g_object_set_data_full(G_OBJECT(object), key, value.release(), &destroy<T>);
}

// True only the first time it is asked for this object and key: for what is
// set up once per object.
inline bool first_time(gpointer object, const char* key) {
  if (g_object_get_data(G_OBJECT(object), key)) return false;
  g_object_set_data(G_OBJECT(object), key, GINT_TO_POINTER(1));
  return true;
}

// A pointer to a GObject that turns null when the object is finalised.
template <class T>
class Weak {
 public:
  Weak() = default;
  explicit Weak(T* p) noexcept : ptr_(p) {
    if (ptr_) g_object_add_weak_pointer(G_OBJECT(ptr_), reinterpret_cast<gpointer*>(&ptr_));
  }
  Weak(const Weak&) = delete;
  Weak& operator=(const Weak&) = delete;
  ~Weak() {
    if (ptr_) g_object_remove_weak_pointer(G_OBJECT(ptr_), reinterpret_cast<gpointer*>(&ptr_));
  }
  T* get() const noexcept { return ptr_; }

 private:
  T* ptr_ = nullptr;
};

// A signal handler that is disconnected when this object goes away, unless
// the instance it was connected to has gone first.
class Connection {
 public:
  Connection() = default;
  Connection(gpointer instance, gulong id) noexcept : instance_(instance), id_(id) {
    if (instance_) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& o) noexcept { *this = std::move(o); }
  Connection& operator=(Connection&& o) noexcept {
    if (this != &o) {
      disconnect();
      if (o.instance_) {
        g_object_remove_weak_pointer(G_OBJECT(o.instance_), &o.instance_);
        instance_ = o.instance_;
        g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
      }
      id_ = std::exchange(o.id_, 0);
      o.instance_ = nullptr;
    }
    return *this;
  }
  ~Connection() { disconnect(); }

  void disconnect() noexcept {
    if (instance_) {
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
      if (id_ && g_signal_handler_is_connected(instance_, id_))
        g_signal_handler_disconnect(instance_, id_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

// Connects a plain function with user data; the returned Connection owns it.
template <class F>
[[nodiscard]] Connection connect(gpointer instance, const char* signal, F* handler,
                                 gpointer data) {
  const gulong id = g_signal_connect(instance, signal, G_CALLBACK(handler), data);
  return Connection(instance, id);
}

// Connects a handler with data the connection owns: the data is freed when
// the handler is disconnected, by the Connection or with the instance.
template <class F, class T>
[[nodiscard]] Connection connect_owning(gpointer instance, const char* signal, F* handler,
                                        std::unique_ptr<T> data) {
  const gulong id = g_signal_connect_data(
      instance, signal, G_CALLBACK(handler), data.release(),
      [](gpointer p, GClosure*) { destroy<T>(p); }, GConnectFlags{});
  return Connection(instance, id);
}

// Connects a handler whose data outlives the instance (none, or data kept
// until the process ends): the connection ends with the instance, so there
// is nothing else to own.
template <class F>
void connect_for_lifetime(gpointer instance, const char* signal, F* handler, gpointer data) {
  g_signal_connect(instance, signal, G_CALLBACK(handler), data);
}

}  // namespace fernlake::gobj
