/* kelvano test build (target kelvano_scripted): scripting the engine from tests.
 *
 * When the library loads it reads the JSON file named by KELVANO_TEST_SCENARIO (unset:
 * nothing scripted, the engine behaves as the shipped one). A file that cannot be read
 * or parsed aborts the process. Every member is optional:
 *
 *   "record": path        every call is appended as one JSON line {"call": "kelvano_...",
 *                         ...parameters}; devices appear as their index (or "foreign")
 *   "version": text|null  what kelvano_version returns
 *   "status_strings": {"8": text|null, ...}
 *   "init_backends": {"default": status, "ex": status}
 *   "devices": [{"name", "description", "kind", "device_id": text|null, "type": n,
 *                "memory_total", "memory_free", "backend": text (default kind),
 *                "get_null": bool, "info_status": n}]   replaces the registered devices
 *   "load": {"<path>": status, "*": status}            before the file is read
 *   "model": {"device": index|null|"info_fails", "backend": text|null, "arch": text|null,
 *             "variant": text|null, "capabilities": {the kelvano_capabilities fields;
 *             arrays may be null}, "capabilities_status": n, "session_init_status": n,
 *             "supports": {"0": bool, "2": bool, "7": bool, ...}}
 *   "runs": [{"status": n} | {"result": R}]   one per kelvano_run, the last repeats;
 *             R = {"text", "raw_text", "language": text|null, "timestamp_kind",
 *                  "segments", "speaker_segments", "words", "tokens": [records with the
 *                  header's field names], "timings": {...}}; floats may be "nan", "inf";
 *                  "text" or "raw_text" null: kelvano_full_text / kelvano_raw_text
 *                  return NULL
 *   "stream": {"begin_status": n,
 *              "feeds": [{"status", "state", "update": {the 8 fields},
 *                         "text": {"full", "committed", "tentative"}}]  (per stream;
 *                         a text null: kelvano_stream_get_text gives NULL for it),
 *              "finalize": {"status", "update", "text", "language", "result": R}}
 *   "langid": {"session_init_status", "run_status", "result_status", "allowed_mass",
 *              "candidates": [{"rank", "label", "name", "probability", "logit"}]}
 *   "vad": {"info_status", "session_init_status", "feed_status", "result_status",
 *           "frame_size": n (default 512), "probs": [p, ...] (one per whole frame, in
 *           turn, cycling; "nan" allowed), "extra_probs": n (more probabilities than
 *           frames per feed)}
 *   "compute_ms": n       overrides the models' kelvano.compute_ms
 *   "actions": [{"call": "kelvano_...", "nth": k (1-based; absent: every call),
 *                "log": [{"level": n, "text": text|null, "thread": bool}],
 *                "print": text (to C stdout, flushed), "sleep_ms": n,
 *                "crash": "abort" | {"exit": n}}]      run in this order, inside the call
 *
 * Texts may also be given as {"hex": "ff41"} to script invalid UTF-8.
 */
#ifndef KELVANO_TESTING_H
#define KELVANO_TESTING_H

#include "kelvano.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads KELVANO_TEST_SCENARIO again, for tests that change it inside one process. */
KELVANO_API int32_t kelvano_testing_reload_scenario(void);

#ifdef __cplusplus
}
#endif

#endif /* KELVANO_TESTING_H */
