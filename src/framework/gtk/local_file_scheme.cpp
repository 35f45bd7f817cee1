// The local-file protocol: files of the asset scope, checked and opened on a runtime worker
// and streamed from there, never read on the main thread.
#include <algorithm>

#include "config/policy/asset_protocol.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "platform/local_file.hpp"

namespace vx::framework::gtk {

namespace {

// A range answer holds at most this much; a player asks again for the rest.
constexpr std::uint64_t max_range_bytes = std::uint64_t{8} << 20;

Headers pairs(const config::AssetReply& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.headers) out.emplace_back(h.name, h.value);
  return out;
}

std::string reply_type(const config::AssetReply& r) {
  const std::string* t = r.header("Content-Type");
  return t ? *t : std::string("text/plain");
}

// A span of an open file as a stream. Not pollable, so GIO runs every read of it on a worker
// thread: a slow disk never stalls the main loop. It owns the file.
struct VxFileSpan {
  GInputStream parent_instance;
  platform::LocalFile* file;
  std::uint64_t next;
  std::uint64_t end;
};
struct VxFileSpanClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(VxFileSpan, vx_file_span, G_TYPE_INPUT_STREAM)

gssize file_span_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                      GError** error) {
  auto* self = reinterpret_cast<VxFileSpan*>(stream);
  if (!self->file) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "the stream is closed");
    return -1;
  }
  const std::uint64_t left = self->end - self->next;
  const gsize want = static_cast<gsize>(std::min<std::uint64_t>(count, left));
  if (want == 0) return 0;
  auto n = self->file->read_at(self->next, buffer, want);
  if (!n) {
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(n.error().code),
                        n.error().text.c_str());
    return -1;
  }
  self->next += *n;
  return static_cast<gssize>(*n);
}

void file_span_release(VxFileSpan* self) {
  delete self->file;
  self->file = nullptr;
}

gboolean file_span_close(GInputStream* stream, GCancellable*, GError**) {
  file_span_release(reinterpret_cast<VxFileSpan*>(stream));
  return TRUE;
}

void file_span_finalize(GObject* object) {
  file_span_release(reinterpret_cast<VxFileSpan*>(object));
  G_OBJECT_CLASS(vx_file_span_parent_class)->finalize(object);
}

void vx_file_span_class_init(VxFileSpanClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = file_span_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = file_span_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = file_span_close;
}

void vx_file_span_init(VxFileSpan* self) {
  self->file = nullptr;
  self->next = 0;
  self->end = 0;
}

GInputStream* file_span_new(platform::LocalFile file, std::uint64_t offset, std::uint64_t length) {
  auto* self = static_cast<VxFileSpan*>(g_object_new(vx_file_span_get_type(), nullptr));
  self->file = new platform::LocalFile(std::move(file));
  self->next = offset;
  self->end = offset + length;
  return G_INPUT_STREAM(self);
}

// What the worker decided for one local-file request: the reply, and the open file when it
// has a body.
struct AssetAnswer {
  config::AssetReply reply;
  std::optional<platform::LocalFile> file;
};

int refusal_status(platform::LocalFileRefusal::Reason reason) {
  using R = platform::LocalFileRefusal::Reason;
  switch (reason) {
    case R::NotFound: return 404;
    case R::Outside:
    case R::NotRegular: return 403;
    case R::Failed: return 500;
  }
  return 500;
}

AssetAnswer refused(int status) { return AssetAnswer{config::refused_asset_reply(status), {}}; }

// All file access of one request; runs on a worker thread.
AssetAnswer answer_asset(const std::string& url, const config::AssetScope& scope,
                         const std::optional<std::string>& range) {
  auto asked = config::asset_path(url);
  if (!asked) return refused(400);
  auto file = platform::open_local_file(*asked, [&scope](const std::string& path) {
    return config::asset_scope_allows(scope, path);
  });
  if (!file) return refused(refusal_status(file.error().reason));
  std::optional<std::string_view> range_header;
  if (range) range_header = *range;
  AssetAnswer out;
  out.reply = config::plan_asset_reply(range_header, file->size(),
                                       config::asset_mime_type(file->path()), max_range_bytes);
  if (out.reply.status == 200 || out.reply.status == 206) out.file.emplace(std::move(*file));
  return out;
}

}  // namespace

void GtkBackend::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkBackend*>(self)->serve_asset(request);
}

void GtkBackend::serve_asset(WebKitURISchemeRequest* request) {
  std::string url = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> range;
  if (std::string r = header(request, "Range"); !r.empty()) range = std::move(r);
  g_object_ref(request);
  // Resolving, opening and checking can each wait on the disk (or on a network mount): off the
  // main thread, which only hands over the answer. The worker keeps its own copy of the scope,
  // so a request still running at exit touches nothing of the backend.
  auto work = [request, scope = asset_scope_, url = std::move(url),
               range = std::move(range)]() mutable {
    AssetAnswer answer = answer_asset(url, scope, range);
    post_to_main([request, answer = std::move(answer)]() mutable {
      const config::AssetReply& r = answer.reply;
      if (answer.file) {
        GInputStream* stream = file_span_new(std::move(*answer.file), r.offset, r.length);
        respond(request, r.status, reply_type(r), pairs(r), stream, static_cast<gint64>(r.length));
        g_object_unref(stream);
      } else {
        respond_bytes(request, r.status, reply_type(r), pairs(r), {});
      }
      g_object_unref(request);
    });
  };
  if (!app_.runtime().spawn(std::move(work))) {
    const auto r = config::refused_asset_reply(500);
    respond_bytes(request, r.status, reply_type(r), pairs(r), {});
    g_object_unref(request);
  }
}

}  // namespace vx::framework::gtk
