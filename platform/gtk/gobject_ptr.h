#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace lv::platform::gtk {

// Owns one reference to a GObject.
template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" return).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference of its own.
    static GObjectPtr retain(T* object) {
        if (object)
            g_object_ref(object);
        return GObjectPtr(object);
    }
    GObjectPtr(const GObjectPtr& other) : m_ptr(other.m_ptr) {
        if (m_ptr)
            g_object_ref(m_ptr);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset() {
        if (auto* p = std::exchange(m_ptr, nullptr))
            g_object_unref(p);
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

  private:
    explicit GObjectPtr(T* object) : m_ptr(object) {}
    T* m_ptr = nullptr;
};

// Releases with the GLib function `release` (g_free, g_variant_unref, ...).
template <auto release>
struct GReleaser {
    template <class T>
    void operator()(T* p) const {
        release(p);
    }
};

// A string GLib allocated for us.
using GCharPtr = std::unique_ptr<char, GReleaser<g_free>>;
using GErrorPtr = std::unique_ptr<GError, GReleaser<g_error_free>>;
// One reference to a GVariant (sink a floating one before adopting it).
using GVariantPtr = std::unique_ptr<GVariant, GReleaser<g_variant_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, GReleaser<g_bytes_unref>>;
// The links of a list, not what they point to.
using GListPtr = std::unique_ptr<GList, GReleaser<g_list_free>>;
using GSourcePtr = std::unique_ptr<GSource, GReleaser<g_source_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GReleaser<g_main_loop_unref>>;

// Heap box for a weak handle handed to a C callback; the destroy-notify frees
// it when the toolkit drops the callback.
template <class T>
struct WeakBox {
    std::weak_ptr<T> target;
    static gpointer make(std::weak_ptr<T> t) { return new WeakBox{std::move(t)}; }
    static void destroy(gpointer data, GClosure* = nullptr) { delete static_cast<WeakBox*>(data); }
    static std::shared_ptr<T> lock(gpointer data) {
        return static_cast<WeakBox*>(data)->target.lock();
    }
};

}  // namespace lv::platform::gtk
