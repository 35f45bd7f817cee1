#pragma once
// The media-job commands, as the command table binds them:
//   probe_media (probe.hpp), make_proxy and cancel_proxy (job.hpp), proxy_key, proxy_lookup,
//   proxy_remove, proxy_storage and proxy_clear_all (folder.hpp), split_audio (split.hpp).
#include "proxy/folder.hpp"
#include "proxy/job.hpp"
#include "proxy/probe.hpp"
#include "proxy/split.hpp"
