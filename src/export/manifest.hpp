#pragma once
// The render manifest: the timeline description the page passes to export_render.
#include "json/read.hpp"

namespace vx::exporter {

// Placeholder until the manifest records land: accepts any object or array.
struct RenderManifest {
  json::Value raw;
};

}  // namespace vx::exporter

template <>
struct vx::json::Reader<vx::exporter::RenderManifest> {
  static Result<vx::exporter::RenderManifest> read(const Value& v) {
    if (!v.is_object() && !v.is_array()) return fail(invalid_type(v, "struct RenderManifest"));
    return vx::exporter::RenderManifest{v};
  }
};
