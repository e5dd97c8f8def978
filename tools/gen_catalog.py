#!/usr/bin/env python3
"""Writes src/catalog/catalog.json, the model catalog compiled into Noru.

The catalog's facts (ids and their order, names, descriptions, roles, families, quantisations,
file sets, capability flags, engine versions, languages, the grading constants and the figures
of a few benchmark rows) are written as they are known. Everything else is a placeholder made
by one of the visible rules below, so that the document has the right form:

  * repository   "noru-models/<id>-gguf" (the name in lower case for MOSS-Transcribe-Diarize)
  * revision     SHA-1 of the model id (40 hex digits); earlier revisions SHA-1 of "<id>~<n>"
  * sha256       SHA-256 of the text "<repository>/<filename>", which marks it as a
                 placeholder: a downloaded file will not verify against it
  * size         HEADER_BYTES + parameters x bytes per weight of the quantisation, except the
                 sizes that are known (KNOWN_SIZES); BF16 one page below F16 (see file_size)
  * parameters   the count the id names ("0.6b", "180m", "24B"), else NOMINAL_PARAMETERS;
                 a model with a known size takes its count from that file
  * license      "other"
  * results      an entry per speech-recognition model with a cell for each of its languages
                 (whisper's unmeasured ones left out); errors from a hash of id and language,
                 speeds from the parameter count and a hash of the id, all kept inside the
                 ranges the known figures bound (KNOWN_RESULTS, written as they are); in the
                 languages whose recommended models are known (LEADERS) a made error stays
                 above theirs

The output is deterministic: the same bytes on every run.

Usage: gen_catalog.py [--output PATH]   (default: src/catalog/catalog.json of this source tree)
"""

import argparse
import hashlib
import json
import os
import re
import sys

ORGANISATION = "noru-models"
KELVANO_CPP = "0.4.0"
LANGUAGE_DETECTOR = "lang-id-voxlingua107-ecapa"

METHODOLOGY = {
    "dictationSeconds": 30,
    "freeWaitSeconds": 3,
    "waitWeight": 0.5,
    "overallMaxWaitSeconds": 5,
    "maxLanguageErrorPercent": 20,
    "noteMinErrorPercent": 15,
    "experimentalMaxErrorPercent": 30,
    "fastCpuMaxWaitSeconds": 4,
    "accurateMaxWaitSeconds": 10,
}

BENCHMARKS = {
    "quant": "Q8_0",
    "accuracy": {"dataset": "fleurs", "split": "test"},
    "speed": {
        "accelerated": {"machine": "ryzen-4750u", "backend": "vulkan"},
        "cpu": {"machine": "ryzen-4750u", "backend": "cpu"},
    },
}

# Document order: the order of the model walk and of the detector search.
MODEL_IDS = [
    "parakeet-unified-en-0.6b", "nemotron-3.5-asr-streaming-0.6b", "canary-180m-flash",
    "cohere-transcribe-03-2026", "whisper-medium", "Voxtral-Mini-4B-Realtime-2602",
    "parakeet-ultra", "parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v2", "Qwen3-ASR-0.6B",
    "Fun-ASR-MLT-Nano-2512", "canary-1b-v2", "canary-qwen-2.5b",
    "cohere-transcribe-arabic-07-2026", "Fun-ASR-Nano-2512", "gigaam-v3-e2e-ctc",
    "gigaam-v3-e2e-rnnt", "granite-speech-5.0-470m-turboctc", "granite-speech-4.1-2b", "medasr",
    "parakeet-tdt_ctc-110m", "multitalker-parakeet-streaming-0.6b-v1", "Qwen3-ASR-1.7B",
    "SenseVoiceSmall", "Voxtral-Mini-3B-2507", "whisper-small", "whisper-large-v3-turbo",
    "Breeze-ASR-25", "whisper-large-v3", "canary-1b", "canary-1b-flash",
    "diar_streaming_sortformer_4spk-v2.1", "gigaam-v3-ctc", "gigaam-v3-rnnt",
    "granite-4.0-1b-speech", "granite-speech-4.1-2b-nar", "granite-speech-4.1-2b-plus",
    "granite-speech-5.0-470m-turboctc-nc", "lang-id-voxlingua107-ecapa", "moonshine-base",
    "moonshine-base-ar", "moonshine-base-ja", "moonshine-base-ko", "moonshine-base-uk",
    "moonshine-base-vi", "moonshine-base-zh", "moonshine-streaming-medium",
    "moonshine-streaming-small", "moonshine-streaming-tiny", "moonshine-tiny", "moonshine-tiny-ar",
    "moonshine-tiny-ja", "moonshine-tiny-ko", "moonshine-tiny-uk", "moonshine-tiny-vi",
    "moonshine-tiny-zh", "MOSS-Transcribe-Diarize", "nemotron-speech-streaming-en-0.6b",
    "orukeet", "parakeet-ctc-0.6b", "parakeet-ctc-1.1b", "parakeet-primeline",
    "parakeet-rnnt-0.6b", "parakeet-rnnt-1.1b", "parakeet-tdt_ctc-1.1b", "parakeet-tdt-1.1b",
    "silero-vad-v6.2", "Voxtral-Small-24B-2507", "whisper-base", "whisper-base.en",
    "whisper-large", "whisper-large-v2", "whisper-medium.en", "whisper-small.en", "whisper-tiny",
    "whisper-tiny.en",
]

CURATED_COUNT = 29  # the first 29 models, up to whisper-large-v3

NAMES_AND_DESCRIPTIONS = {
    "parakeet-unified-en-0.6b": ("Parakeet Unified English 0.6B", "Best all-around choice for English dictation"),
    "nemotron-3.5-asr-streaming-0.6b": ("Nemotron Streaming 3.5", "Fast and accurate transcription in many European languages"),
    "canary-180m-flash": ("Canary 180M Flash", "Tiny, fast, and runs well on any hardware"),
    "cohere-transcribe-03-2026": ("Cohere Transcribe", "Consistently strong in many languages, best for Greek and Polish"),
    "whisper-medium": ("Whisper Medium", "Broadest language support, but may run a bit slow"),
    "Voxtral-Mini-4B-Realtime-2602": ("Voxtral Mini 4B Realtime", "Multilingual, very accurate in Italian and Spanish. Best on Apple Silicon or discrete GPUs"),
    "parakeet-ultra": ("Parakeet Ultra", "Best accuracy across 25 European languages"),
    "parakeet-tdt-0.6b-v3": ("Parakeet TDT 0.6B v3", "Fast and accurate, great overall multilingual pick"),
    "parakeet-tdt-0.6b-v2": ("Parakeet TDT 0.6B v2", "Excellent English only model, runs on any hardware"),
    "Qwen3-ASR-0.6B": ("Qwen3-ASR 0.6B", "Best for Chinese, Cantonese, and Asian languages with English"),
    "Fun-ASR-MLT-Nano-2512": ("Fun-ASR Nano Multilingual", "Best for Japanese, good at Thai, Indonesian, Malay"),
    "canary-1b-v2": ("Canary 1B v2", "Most accurate small model for European languages"),
    "canary-qwen-2.5b": ("Canary-Qwen 2.5B", "Very accurate English. Slow without a GPU."),
    "cohere-transcribe-arabic-07-2026": ("Cohere Transcribe Arabic", "Best for Arabic and Arabic/English speakers"),
    "Fun-ASR-Nano-2512": ("Fun-ASR Nano", "Good for Mandarin, English, Japanese"),
    "gigaam-v3-e2e-ctc": ("GigaAM v3 E2E-CTC", "Russian only."),
    "gigaam-v3-e2e-rnnt": ("GigaAM v3 E2E-RNN-T", "Best for Russian dictation. English may be unreliable."),
    "granite-speech-5.0-470m-turboctc": ("Granite Speech 5.0 470M TurboCTC", "Extremely fast English transcription, best on GPU"),
    "granite-speech-4.1-2b": ("Granite Speech 4.1 2B", "Accurate with translation support. Best with GPU"),
    "medasr": ("MedASR", "For clinicians dictating notes. Poor on general speech"),
    "parakeet-tdt_ctc-110m": ("Parakeet TDT-CTC 110M", "Tiny English model, virtually instant even on CPU"),
    "multitalker-parakeet-streaming-0.6b-v1": ("Parakeet Multitalker English", "For overlapping speakers in meetings, not for solo dictation"),
    "Qwen3-ASR-1.7B": ("Qwen3-ASR 1.7B", "Top accuracy across languages. Best on Apple Silicon or a GPU"),
    "SenseVoiceSmall": ("SenseVoice Small", "Instant Mandarin, Japanese, Korean on any machine. Weak Cantonese"),
    "Voxtral-Mini-3B-2507": ("Voxtral Mini 3B", "Accurate with translation support. Best on Apple Silicon or a GPU."),
    "whisper-small": ("Whisper Small", "Wide language support in a relatively small model."),
    "whisper-large-v3-turbo": ("Whisper Large v3 Turbo", "Accurate in many languages. Slow without a GPU"),
    "Breeze-ASR-25": ("Breeze-ASR-25", "Taiwan Mandarin with English mixed in. Traditional script, no punctuation"),
    "whisper-large-v3": ("Whisper Large v3", "Most languages at usable accuracy. Best on Apple Silicon or a GPU."),
    "lang-id-voxlingua107-ecapa": ("VoxLingua107 Language ID", "Shared spoken-language detector for multilingual transcription models"),
    "canary-1b": ("Canary 1B", ""),
    "canary-1b-flash": ("Canary 1B Flash", ""),
    "diar_streaming_sortformer_4spk-v2.1": ("Streaming Sortformer 4-Speaker v2.1", ""),
    "gigaam-v3-ctc": ("GigaAM v3 CTC", ""),
    "gigaam-v3-rnnt": ("GigaAM v3 RNN-T", ""),
    "granite-4.0-1b-speech": ("Granite Speech 4.0 1B", ""),
    "granite-speech-4.1-2b-nar": ("Granite Speech 4.1 2B NAR", ""),
    "granite-speech-4.1-2b-plus": ("Granite Speech 4.1 2B Plus", ""),
    "granite-speech-5.0-470m-turboctc-nc": ("Granite Speech 5.0 470M TurboCTC (Non-Commercial)", ""),
    "moonshine-base": ("Moonshine Base", ""),
    "moonshine-base-ar": ("Moonshine Base Arabic", ""),
    "moonshine-base-ja": ("Moonshine Base Japanese", ""),
    "moonshine-base-ko": ("Moonshine Base Korean", ""),
    "moonshine-base-uk": ("Moonshine Base Ukrainian", ""),
    "moonshine-base-vi": ("Moonshine Base Vietnamese", ""),
    "moonshine-base-zh": ("Moonshine Base Chinese", ""),
    "moonshine-streaming-medium": ("Moonshine Streaming Medium", ""),
    "moonshine-streaming-small": ("Moonshine Streaming Small", ""),
    "moonshine-streaming-tiny": ("Moonshine Streaming Tiny", ""),
    "moonshine-tiny": ("Moonshine Tiny", ""),
    "moonshine-tiny-ar": ("Moonshine Tiny Arabic", ""),
    "moonshine-tiny-ja": ("Moonshine Tiny Japanese", ""),
    "moonshine-tiny-ko": ("Moonshine Tiny Korean", ""),
    "moonshine-tiny-uk": ("Moonshine Tiny Ukrainian", ""),
    "moonshine-tiny-vi": ("Moonshine Tiny Vietnamese", ""),
    "moonshine-tiny-zh": ("Moonshine Tiny Chinese", ""),
    "MOSS-Transcribe-Diarize": ("MOSS Transcribe Diarize", ""),
    "nemotron-speech-streaming-en-0.6b": ("Nemotron Speech Streaming English 0.6B", ""),
    "orukeet": ("Orukeet", ""),
    "parakeet-ctc-0.6b": ("Parakeet CTC 0.6B", ""),
    "parakeet-ctc-1.1b": ("Parakeet CTC 1.1B", ""),
    "parakeet-primeline": ("Parakeet Primeline", ""),
    "parakeet-rnnt-0.6b": ("Parakeet RNN-T 0.6B", ""),
    "parakeet-rnnt-1.1b": ("Parakeet RNN-T 1.1B", ""),
    "parakeet-tdt_ctc-1.1b": ("Parakeet TDT-CTC 1.1B", ""),
    "parakeet-tdt-1.1b": ("Parakeet TDT 1.1B", ""),
    "silero-vad-v6.2": ("Silero VAD v6.2", ""),
    "Voxtral-Small-24B-2507": ("Voxtral Small 24B", ""),
    "whisper-base": ("Whisper Base", ""),
    "whisper-base.en": ("Whisper Base English", ""),
    "whisper-large": ("Whisper Large v1", ""),
    "whisper-large-v2": ("Whisper Large v2", ""),
    "whisper-medium.en": ("Whisper Medium English", ""),
    "whisper-small.en": ("Whisper Small English", ""),
    "whisper-tiny": ("Whisper Tiny", ""),
    "whisper-tiny.en": ("Whisper Tiny English", ""),
}

ROLES = {  # every other model: "asr"
    "diar_streaming_sortformer_4spk-v2.1": "diarize",
    "lang-id-voxlingua107-ecapa": "langid",
    "silero-vad-v6.2": "vad",
}

MOONSHINE = [i for i in MODEL_IDS if i.startswith(("moonshine-base", "moonshine-tiny"))]
MOONSHINE_STREAMING = ["moonshine-streaming-medium", "moonshine-streaming-small",
                       "moonshine-streaming-tiny"]

FAMILIES = {
    "parakeet": ["parakeet-unified-en-0.6b", "nemotron-3.5-asr-streaming-0.6b", "parakeet-ultra",
                 "parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v2", "parakeet-tdt_ctc-110m",
                 "multitalker-parakeet-streaming-0.6b-v1", "nemotron-speech-streaming-en-0.6b",
                 "orukeet", "parakeet-ctc-0.6b", "parakeet-ctc-1.1b", "parakeet-primeline",
                 "parakeet-rnnt-0.6b", "parakeet-rnnt-1.1b", "parakeet-tdt_ctc-1.1b",
                 "parakeet-tdt-1.1b"],
    "canary": ["canary-180m-flash", "canary-1b-v2", "canary-1b", "canary-1b-flash"],
    "cohere_asr": ["cohere-transcribe-03-2026", "cohere-transcribe-arabic-07-2026"],
    "whisper": ["whisper-medium", "whisper-small", "whisper-large-v3-turbo", "Breeze-ASR-25",
                "whisper-large-v3", "whisper-base", "whisper-base.en", "whisper-large",
                "whisper-large-v2", "whisper-medium.en", "whisper-small.en", "whisper-tiny",
                "whisper-tiny.en"],
    "voxtral_realtime": ["Voxtral-Mini-4B-Realtime-2602"],
    "qwen3_asr": ["Qwen3-ASR-0.6B", "Qwen3-ASR-1.7B"],
    "funasr_nano": ["Fun-ASR-MLT-Nano-2512", "Fun-ASR-Nano-2512"],
    "canary_qwen": ["canary-qwen-2.5b"],
    "gigaam": ["gigaam-v3-e2e-ctc", "gigaam-v3-e2e-rnnt", "gigaam-v3-ctc", "gigaam-v3-rnnt"],
    "granite5_ctc": ["granite-speech-5.0-470m-turboctc", "granite-speech-5.0-470m-turboctc-nc"],
    "granite_speech": ["granite-speech-4.1-2b", "granite-4.0-1b-speech",
                       "granite-speech-4.1-2b-plus"],
    "granite_speech_nar": ["granite-speech-4.1-2b-nar"],
    "medasr": ["medasr"],
    "sensevoice": ["SenseVoiceSmall"],
    "voxtral": ["Voxtral-Mini-3B-2507", "Voxtral-Small-24B-2507"],
    "sortformer": ["diar_streaming_sortformer_4spk-v2.1"],
    "ecapa_tdnn": ["lang-id-voxlingua107-ecapa"],
    "moonshine": MOONSHINE,
    "moonshine_streaming": MOONSHINE_STREAMING,
    "moss": ["MOSS-Transcribe-Diarize"],
    "silero_vad": ["silero-vad-v6.2"],
}

QUANTS = {LANGUAGE_DETECTOR: "F16", "silero-vad-v6.2": "F32"}  # every other model: "Q8_0"

FULL_F32 = ["F32", "F16", "Q8_0", "Q6_K", "Q5_K_M", "Q4_K_M"]
FULL_BF16 = ["BF16", "F16", "Q8_0", "Q6_K", "Q5_K_M", "Q4_K_M"]
HALF_UP = ["F16", "Q8_0", "Q6_K", "Q5_K_M", "Q4_K_M"]
SMALL = ["F32", "F16", "Q8_0"]
FILE_SETS = [
    (FULL_BF16, ["cohere-transcribe-03-2026", "Voxtral-Mini-4B-Realtime-2602", "Qwen3-ASR-0.6B",
                 "Fun-ASR-MLT-Nano-2512", "canary-qwen-2.5b", "cohere-transcribe-arabic-07-2026",
                 "Fun-ASR-Nano-2512", "granite-speech-5.0-470m-turboctc", "granite-speech-4.1-2b",
                 "Qwen3-ASR-1.7B", "Voxtral-Mini-3B-2507", "Breeze-ASR-25",
                 "granite-4.0-1b-speech", "granite-speech-4.1-2b-nar",
                 "granite-speech-4.1-2b-plus", "granite-speech-5.0-470m-turboctc-nc",
                 "MOSS-Transcribe-Diarize", "Voxtral-Small-24B-2507"]),
    (HALF_UP, ["whisper-large-v3-turbo", "whisper-large-v3"]),
    (SMALL, ["diar_streaming_sortformer_4spk-v2.1", LANGUAGE_DETECTOR] + MOONSHINE
     + MOONSHINE_STREAMING),
    (["F32"], ["silero-vad-v6.2"]),
]  # every other model (parakeet, canary, gigaam, the other whisper models, medasr,
   # SenseVoiceSmall): FULL_F32

STREAMING = ["parakeet-unified-en-0.6b", "nemotron-3.5-asr-streaming-0.6b",
             "Voxtral-Mini-4B-Realtime-2602", "multitalker-parakeet-streaming-0.6b-v1",
             "diar_streaming_sortformer_4spk-v2.1", "moonshine-streaming-medium",
             "moonshine-streaming-small", "moonshine-streaming-tiny",
             "nemotron-speech-streaming-en-0.6b", "silero-vad-v6.2"]
TRANSLATE = ["canary-180m-flash", "whisper-medium", "canary-1b-v2", "granite-speech-4.1-2b",
             "Voxtral-Mini-3B-2507", "whisper-small", "Breeze-ASR-25", "whisper-large-v3",
             "canary-1b", "canary-1b-flash", "granite-4.0-1b-speech", "Voxtral-Small-24B-2507",
             "whisper-base", "whisper-large", "whisper-large-v2", "whisper-tiny"]
LANGUAGE_DETECTION = ["nemotron-3.5-asr-streaming-0.6b", "whisper-medium",
                      "Voxtral-Mini-4B-Realtime-2602", "parakeet-ultra", "parakeet-tdt-0.6b-v3",
                      "Qwen3-ASR-0.6B", "Qwen3-ASR-1.7B", "SenseVoiceSmall",
                      "Voxtral-Mini-3B-2507", "whisper-small", "whisper-large-v3-turbo",
                      "Breeze-ASR-25", "whisper-large-v3", "orukeet", "parakeet-primeline",
                      "Voxtral-Small-24B-2507", "whisper-base", "whisper-large",
                      "whisper-large-v2", "whisper-tiny"]
TIMESTAMPS = ["parakeet-unified-en-0.6b", "nemotron-3.5-asr-streaming-0.6b", "whisper-medium",
              "parakeet-ultra", "parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v2",
              "gigaam-v3-e2e-ctc", "gigaam-v3-e2e-rnnt", "medasr", "parakeet-tdt_ctc-110m",
              "multitalker-parakeet-streaming-0.6b-v1", "whisper-small", "whisper-large-v3-turbo",
              "Breeze-ASR-25", "whisper-large-v3", "gigaam-v3-ctc", "gigaam-v3-rnnt",
              "granite-speech-4.1-2b-plus", "MOSS-Transcribe-Diarize",
              "nemotron-speech-streaming-en-0.6b", "orukeet", "parakeet-ctc-0.6b",
              "parakeet-ctc-1.1b", "parakeet-primeline", "parakeet-rnnt-0.6b",
              "parakeet-rnnt-1.1b", "parakeet-tdt_ctc-1.1b", "parakeet-tdt-1.1b", "whisper-base",
              "whisper-base.en", "whisper-large", "whisper-large-v2", "whisper-medium.en",
              "whisper-small.en", "whisper-tiny", "whisper-tiny.en"]

MIN_ENGINE = {  # every other model: "0.2.4"
    "canary-180m-flash": "0.3.0", "canary-1b": "0.3.0", "canary-1b-flash": "0.3.0",
    "parakeet-ultra": "0.4.0", LANGUAGE_DETECTOR: "0.4.0", "orukeet": "0.4.0",
    "silero-vad-v6.2": "0.4.0",
}

PREVIOUS_REVISION_COUNTS = {  # every other model: none
    "canary-180m-flash": 1, "multitalker-parakeet-streaming-0.6b-v1": 3, "canary-1b": 1,
    "canary-1b-flash": 1, "MOSS-Transcribe-Diarize": 1,
}

DETECTOR_LANGUAGES = (
    "ab af am ar as az ba be bg bn bo br bs ca ceb cs cy da de el en eo es et eu fa fi fo fr gl "
    "gn gu gv ha haw hi hr ht hu hy ia id is it iw ja jw ka kk km kn ko la lb ln lo lt lv mg mi "
    "mk ml mn mr ms mt my ne nl nn no oc pa pl ps pt ro ru sa sco sd si sk sl sn so sq sr su sv "
    "sw ta te tg th tk tl tr tt uk ur uz vi war yi yo zh").split()
WHISPER_LANGUAGES = (
    "af am ar as az ba be bg bn bo br bs ca cs cy da de el en es et eu fa fi fo fr gl gu haw ha "
    "he hi hr ht hu hy id is it ja jw ka kk km kn ko la lb ln lo lt lv mg mi mk ml mn mr ms mt "
    "my ne nl nn no oc pa pl ps pt ro ru sa sd si sk sl sn so sq sr su sv sw ta te tg th tk tl "
    "tr tt uk ur uz vi yi yo zh").split()
WHISPER_V3_LANGUAGES = [c for w in WHISPER_LANGUAGES for c in (["yue", w] if w == "zh" else [w])]

LANGUAGE_LISTS = [
    (DETECTOR_LANGUAGES, [LANGUAGE_DETECTOR]),
    (WHISPER_LANGUAGES, ["whisper-medium", "whisper-small", "whisper-base", "whisper-large",
                         "whisper-large-v2", "whisper-tiny"]),
    (WHISPER_V3_LANGUAGES, ["whisper-large-v3-turbo", "whisper-large-v3"]),
    ("en-US en-GB es-US es-ES fr-FR fr-CA it-IT pt-BR pt-PT nl-NL de-DE tr-TR ru-RU ar-AR hi-IN "
     "ja-JP ko-KR vi-VN uk-UA pl-PL sv-SE cs-CZ nb-NO da-DK bg-BG fi-FI hr-HR sk-SK zh-CN hu-HU "
     "ro-RO et-EE", ["nemotron-3.5-asr-streaming-0.6b"]),
    ("zh en yue ja ko vi id th ms tl ar hi bg hr cs da nl et fi el hu ga lv lt mt pl pt ro sk sl "
     "sv", ["Fun-ASR-MLT-Nano-2512"]),
    ("zh en yue ar de fr es pt id it ko ru th vi ja tr hi ms nl sv da fi pl cs fil fa el ro hu mk",
     ["Qwen3-ASR-0.6B", "Qwen3-ASR-1.7B"]),
    ("en de fr es it pt ru uk hr sl lv lt et fi sv da nl pl cs sk hu ro bg el mt",
     ["parakeet-ultra"]),
    ("bg hr cs da nl en et fi fr de el hu it lv lt mt pl pt ro ru sk sl es sv uk",
     ["parakeet-tdt-0.6b-v3", "orukeet", "parakeet-primeline"]),
    ("bg hr cs da nl en et fi fr de el hu it lv lt mt pl pt ro sk sl es sv ru uk",
     ["canary-1b-v2"]),
    ("en fr de es it pt nl pl el ar ja zh vi ko", ["cohere-transcribe-03-2026"]),
    ("en fr es de ru zh ja it pt nl ar hi ko", ["Voxtral-Mini-4B-Realtime-2602"]),
    ("en fr de es it pt nl hi", ["Voxtral-Mini-3B-2507", "Voxtral-Small-24B-2507"]),
    ("en fr de es pt ja", ["granite-speech-4.1-2b", "granite-4.0-1b-speech"]),
    ("zh yue en ja ko", ["SenseVoiceSmall"]),
    ("en fr de es pt", ["granite-speech-4.1-2b-nar", "granite-speech-4.1-2b-plus"]),
    ("en de es fr", ["canary-180m-flash", "canary-1b", "canary-1b-flash"]),
    ("zh en ja", ["Fun-ASR-Nano-2512"]),
    ("en ar", ["cohere-transcribe-arabic-07-2026"]),
    ("zh en", ["Breeze-ASR-25"]),
    ("en zh", ["MOSS-Transcribe-Diarize"]),
    ("ru", ["gigaam-v3-e2e-ctc", "gigaam-v3-e2e-rnnt", "gigaam-v3-ctc", "gigaam-v3-rnnt"]),
    ("", ["silero-vad-v6.2"]),
    ("en", ["parakeet-unified-en-0.6b", "parakeet-tdt-0.6b-v2", "canary-qwen-2.5b",
            "granite-speech-5.0-470m-turboctc", "medasr", "parakeet-tdt_ctc-110m",
            "multitalker-parakeet-streaming-0.6b-v1", "diar_streaming_sortformer_4spk-v2.1",
            "granite-speech-5.0-470m-turboctc-nc", "moonshine-base", "moonshine-streaming-medium",
            "moonshine-streaming-small", "moonshine-streaming-tiny", "moonshine-tiny",
            "nemotron-speech-streaming-en-0.6b", "parakeet-ctc-0.6b", "parakeet-ctc-1.1b",
            "parakeet-rnnt-0.6b", "parakeet-rnnt-1.1b", "parakeet-tdt_ctc-1.1b",
            "parakeet-tdt-1.1b", "whisper-base.en", "whisper-medium.en", "whisper-small.en",
            "whisper-tiny.en"]),
]  # the moonshine models with a language suffix: that suffix

# The multilingual whisper models were not measured in these languages.
WHISPER_MULTILINGUAL = ["whisper-medium", "whisper-small", "whisper-base", "whisper-large",
                        "whisper-large-v2", "whisper-tiny", "whisper-large-v3-turbo",
                        "whisper-large-v3"]
WHISPER_UNMEASURED = set("ba bo br eu fo haw ht la mg nn sa si sq su tk tt yi".split())

# ---- Sizes ----

HEADER_BYTES = 65_536  # metadata and vocabulary ahead of the tensors
# Bytes per weight as (numerator, denominator): block sizes of the quantisations.
BYTES_PER_WEIGHT = {
    "F32": (4, 1), "F16": (2, 1), "BF16": (2, 1), "Q8_0": (34, 32), "Q6_K": (210, 256),
    "Q5_K_M": (176, 256), "Q4_K_M": (144, 256),
}
KNOWN_SIZES = {
    "silero-vad-v6.2-F32.gguf": 1_241_056,
    "Voxtral-Small-24B-2507-F16.gguf": 48_548_098_528,
    "lang-id-voxlingua107-ecapa-F32.gguf": 84_993_184,
    "lang-id-voxlingua107-ecapa-F16.gguf": 45_299_872,
    "lang-id-voxlingua107-ecapa-Q8_0.gguf": 26_693_632,
}
SMALLEST_FILE = "silero-vad-v6.2-F32.gguf"
LARGEST_FILE = "Voxtral-Small-24B-2507-F16.gguf"

# Parameter counts of the models whose id names none.
NOMINAL_PARAMETERS = {
    "cohere-transcribe-03-2026": 2_000_000_000,
    "whisper-medium": 769_000_000,
    "parakeet-ultra": 1_100_000_000,
    "Fun-ASR-MLT-Nano-2512": 800_000_000,
    "cohere-transcribe-arabic-07-2026": 2_000_000_000,
    "Fun-ASR-Nano-2512": 800_000_000,
    "gigaam-v3-e2e-ctc": 240_000_000,
    "gigaam-v3-e2e-rnnt": 240_000_000,
    "medasr": 105_000_000,
    "SenseVoiceSmall": 234_000_000,
    "whisper-small": 244_000_000,
    "whisper-large-v3-turbo": 809_000_000,
    "Breeze-ASR-25": 1_550_000_000,
    "whisper-large-v3": 1_550_000_000,
    "diar_streaming_sortformer_4spk-v2.1": 117_000_000,
    "gigaam-v3-ctc": 240_000_000,
    "gigaam-v3-rnnt": 240_000_000,
    "moonshine-base": 61_000_000,
    "moonshine-streaming-medium": 245_000_000,
    "moonshine-streaming-small": 123_000_000,
    "moonshine-streaming-tiny": 34_000_000,
    "moonshine-tiny": 27_000_000,
    "MOSS-Transcribe-Diarize": 8_000_000_000,
    "orukeet": 600_000_000,
    "parakeet-primeline": 600_000_000,
    "whisper-base": 74_000_000,
    "whisper-base.en": 74_000_000,
    "whisper-large": 1_550_000_000,
    "whisper-large-v2": 1_550_000_000,
    "whisper-medium.en": 769_000_000,
    "whisper-small.en": 244_000_000,
    "whisper-tiny": 39_000_000,
    "whisper-tiny.en": 39_000_000,
}

# A moonshine model with a language suffix has the size of the same model without it.
for _suffix in ("ar", "ja", "ko", "uk", "vi", "zh"):
    for _base in ("moonshine-base", "moonshine-tiny"):
        NOMINAL_PARAMETERS[f"{_base}-{_suffix}"] = NOMINAL_PARAMETERS[_base]

SIZE_TOKEN = re.compile(r"^(\d+(?:\.\d+)?)([mb])$", re.IGNORECASE)

# ---- Results ----

# The benchmark figures that are known, as (error, ciLower) per language and the two speeds;
# every other figure (a ciLower of None among them) is made by `build_results`.
KNOWN_RESULTS = {
    "parakeet-unified-en-0.6b": {"cells": {"en": (3.99, 3.6)}, "accelerated": 25.28, "cpu": 13.955},
    "canary-180m-flash": {"cells": {"de": (7.33, 6.67), "en": (5.98, 5.26), "es": (6.54, 5.92),
                                    "fr": (8.53, 7.78)},
                          "accelerated": 33.085, "cpu": 21.73},
    "whisper-large-v3": {"cells": {"ar": (14.92, 13.55), "af": (32.43, 30.62), "sd": (184.2, None),
                                   "he": (26.73, None)},
                         "accelerated": 1.995, "cpu": 0.97},
    "medasr": {"cells": {"en": (37.48, 35.83)}, "accelerated": 71.26, "cpu": 25.865},
    "Voxtral-Small-24B-2507": {"cells": {"de": (3.29, 2.93), "en": (3.55, 3.07),
                                         "es": (2.86, 2.47)},
                               "accelerated": None, "cpu": None},
    "Voxtral-Mini-4B-Realtime-2602": {"cells": {"it": (2.25, None)}, "accelerated": 0.76},
    "parakeet-tdt_ctc-110m": {"accelerated": 76.455},
    "Voxtral-Mini-3B-2507": {"cpu": 0.56},
    "moonshine-streaming-tiny": {"cpu": 56.27},
    # The rows that decide the recommendation for the languages most users speak. Where the
    # product names a pick but not the figures behind it (Qwen3-ASR-0.6B en, yue and cpu;
    # Fun-ASR-Nano-2512 en and ja; Fun-ASR-MLT-Nano-2512 en and ja, of which only the mean
    # 3.372 is known, yue and cpu; gigaam-v3-e2e-rnnt ru; SenseVoiceSmall yue), the figures
    # are placeholders chosen so that the pick holds.
    "Qwen3-ASR-0.6B": {"cells": {"zh": (7.57, None), "en": (4.61, None), "yue": (6.2, None)},
                       "accelerated": 9.706, "cpu": 6.2},
    "Qwen3-ASR-1.7B": {"cells": {"en": (3.23, None), "zh": (7.14, None)}, "accelerated": 4.085},
    "canary-qwen-2.5b": {"cells": {"en": (3.58, None)}},
    "Fun-ASR-Nano-2512": {"cells": {"zh": (8.59, None), "en": (4.47, None), "ja": (3.95, None)},
                          "cpu": 7.945},
    "Fun-ASR-MLT-Nano-2512": {"cells": {"en": (4.12, None), "ja": (2.76, None),
                                        "yue": (5.4, None)},
                              "cpu": 6.9},
    "gigaam-v3-e2e-rnnt": {"cells": {"ru": (3.41, None)}},
    "SenseVoiceSmall": {"cells": {"yue": (21.4, None)}},
}
# The models each language's recommendation settles on. A made error in one of these languages
# stays 10 % above the largest known error of its leaders, so that no placeholder outranks a
# measured figure there.
LEADERS = {
    "en": ["parakeet-unified-en-0.6b", "Qwen3-ASR-1.7B", "Qwen3-ASR-0.6B",
           "Fun-ASR-MLT-Nano-2512", "Fun-ASR-Nano-2512"],
    "zh": ["Qwen3-ASR-0.6B", "Fun-ASR-Nano-2512", "Qwen3-ASR-1.7B"],
    "ja": ["Fun-ASR-MLT-Nano-2512", "Fun-ASR-Nano-2512"],
    "yue": ["Qwen3-ASR-0.6B", "Fun-ASR-MLT-Nano-2512"],
    "ru": ["gigaam-v3-e2e-rnnt"],
    "he": ["whisper-large-v3"],
}
LEADER_MARGIN = 1.1
# Made figures stay strictly inside the known extremes (2.25 .. 184.2 for errors,
# 0.76 .. 76.455 accelerated, 0.56 .. 56.27 on the CPU).
ERROR_RANGE = (3.0, 40.0)
ACCELERATED_RANGE = (1.0, 70.0)
CPU_RANGE = (0.6, 50.0)


def canonical_language_code(tag):
    """The code accuracy cells are keyed by: lower case, first subtag, legacy codes replaced."""
    code = re.split(r"[-_]", tag.lower(), maxsplit=1)[0]
    return {"no": "nb", "tl": "fil", "iw": "he", "jw": "jv"}.get(code, code)


def unit(text):
    """A number in [0, 1) taken from the SHA-256 of `text`."""
    return int.from_bytes(hashlib.sha256(text.encode()).digest()[:8], "big") / 2**64


def figure(text, low, high, digits):
    """A figure in [low, high) rounded to `digits`, fixed by `text`."""
    return round(low + (high - low) * unit(text), digits)


def revision(model_id):
    return hashlib.sha1(model_id.encode()).hexdigest()


def repository(model_id):
    name = model_id.lower() if model_id == "MOSS-Transcribe-Diarize" else model_id
    return f"{ORGANISATION}/{name}-gguf"


def parameter_count(model_id, quants):
    for quant in quants:
        known = KNOWN_SIZES.get(f"{model_id}-{quant}.gguf")
        if known is not None:
            num, den = BYTES_PER_WEIGHT[quant]
            return (known - HEADER_BYTES) * den // num
    for token in re.split(r"[-_]", model_id):
        match = SIZE_TOKEN.match(token)
        if match:
            scale = 10**9 if match.group(2).lower() == "b" else 10**6
            return round(float(match.group(1)) * scale)
    if model_id in NOMINAL_PARAMETERS:
        return NOMINAL_PARAMETERS[model_id]
    raise SystemExit(f"no parameter count for {model_id}")


def parameters_text(count):
    if count >= 10**9:
        return f"{count / 10**9:.1f}B"
    if count >= 10**6:
        return f"{round(count / 10**6)}M"
    return f"{round(count / 10**3)}K"


def file_size(model_id, quant, count):
    filename = f"{model_id}-{quant}.gguf"
    if filename in KNOWN_SIZES:
        return KNOWN_SIZES[filename]
    num, den = BYTES_PER_WEIGHT[quant]
    size = HEADER_BYTES + count * num // den
    # BF16 and F16 hold the same number of bytes per weight; one page less keeps every file
    # of a model at its own size, so that ordering a model's files by size is well defined.
    if quant == "BF16":
        size -= 4096
    return size


def lookup(table, model_id, what):
    found = [key for key, members in table if model_id in members]
    if len(found) != 1:
        raise SystemExit(f"{model_id}: {len(found)} {what}")
    return found[0]


def languages_of(model_id):
    suffix = model_id.rsplit("-", 1)[-1]
    if model_id in MOONSHINE and suffix in ("ar", "ja", "ko", "uk", "vi", "zh"):
        return [suffix]
    found = lookup(LANGUAGE_LISTS, model_id, "language lists")
    return list(found) if isinstance(found, list) else found.split()


def quant_keys(model_id):
    sets = [keys for keys, members in FILE_SETS if model_id in members]
    if len(sets) > 1:
        raise SystemExit(f"{model_id}: {len(sets)} file sets")
    return sets[0] if sets else FULL_F32


def build_model(index, model_id):
    name, description = NAMES_AND_DESCRIPTIONS[model_id]
    repo = repository(model_id)
    quants = quant_keys(model_id)
    count = parameter_count(model_id, quants)
    files = {}
    for quant in quants:
        filename = f"{model_id}-{quant}.gguf"
        files[quant] = {
            "filename": filename,
            "size": file_size(model_id, quant, count),
            "sha256": hashlib.sha256(f"{repo}/{filename}".encode()).hexdigest(),
        }
    return {
        "id": model_id,
        "name": name,
        "description": description,
        "repository": repo,
        "revision": revision(model_id),
        "previousRevisions": [revision(f"{model_id}~{n}")
                              for n in range(1, PREVIOUS_REVISION_COUNTS.get(model_id, 0) + 1)],
        "license": "other",
        "family": lookup(FAMILIES.items(), model_id, "families"),
        "parameters": parameters_text(count),
        "languages": languages_of(model_id),
        "capabilities": {
            "streaming": model_id in STREAMING,
            "translate": model_id in TRANSLATE,
            "languageDetection": model_id in LANGUAGE_DETECTION,
            "timestamps": model_id in TIMESTAMPS,
        },
        "quant": QUANTS.get(model_id, "Q8_0"),
        "role": ROLES.get(model_id, "asr"),
        "curated": index < CURATED_COUNT,
        "minEngine": MIN_ENGINE.get(model_id, "0.2.4"),
        "files": files,
    }


def error_floors():
    """The largest known error of each language's leaders."""
    return {code: max(KNOWN_RESULTS[m]["cells"][code][0] for m in leaders)
            for code, leaders in LEADERS.items()}


def clamp(value, span):
    return min(max(value, span[0]), span[1])


def build_results(model, count):
    model_id = model["id"]
    known = KNOWN_RESULTS.get(model_id, {})
    known_cells = known.get("cells", {})
    accuracy = {}
    for tag in model["languages"]:
        code = canonical_language_code(tag)
        if code in accuracy:
            continue
        if model_id in WHISPER_MULTILINGUAL and code in WHISPER_UNMEASURED:
            continue
        error, ci_lower = known_cells.get(code, (None, None))
        if error is None:
            low = max(ERROR_RANGE[0], LEADER_MARGIN * error_floors().get(code, 0))
            error = figure(f"{model_id}/{code}/error", low, ERROR_RANGE[1], 2)
        if ci_lower is None:
            # The lower confidence bound: 85 to 95 % of the error.
            ci_lower = round(error * (0.85 + 0.1 * unit(f"{model_id}/{code}/ci")), 2)
        accuracy[code] = {"error": error, "ciLower": ci_lower}
    # Speed falls with the parameter count (x 0.8 to 1.2 by hash); the CPU runs at 30 to 80 %
    # of the accelerated speed. Both are clamped into their ranges.
    billions = count / 10**9
    accelerated = known.get("accelerated", clamp(
        round(12 / billions**0.7 * (0.8 + 0.4 * unit(f"{model_id}/accelerated")), 3),
        ACCELERATED_RANGE))
    cpu = known.get("cpu", clamp(
        round((accelerated or 1.0) * (0.3 + 0.5 * unit(f"{model_id}/cpu")), 3), CPU_RANGE))
    performance = {}
    if accelerated is not None:
        performance["accelerated"] = accelerated
    if cpu is not None:
        performance["cpu"] = cpu
    return {"accuracy": accuracy, "performance": performance}


def build_catalog():
    if len(MODEL_IDS) != 76 or len(set(MODEL_IDS)) != 76:
        raise SystemExit("expected 76 distinct model ids")
    check_tables()
    models = [build_model(i, model_id) for i, model_id in enumerate(MODEL_IDS)]
    results = {m["id"]: build_results(m, parameter_count(m["id"], list(m["files"])))
               for m in models if m["role"] == "asr"}
    check(models, results)
    return {
        "schema": 2,
        "kelvanoCpp": KELVANO_CPP,
        "methodology": METHODOLOGY,
        "benchmarks": BENCHMARKS,
        "languageDetector": LANGUAGE_DETECTOR,
        "models": models,
        "results": results,
    }


def check_tables():
    """Every id the tables name is a model: a typo would silently leave a flag unset."""
    named = (list(NAMES_AND_DESCRIPTIONS) + list(ROLES) + list(QUANTS) + list(MIN_ENGINE)
             + list(PREVIOUS_REVISION_COUNTS) + list(NOMINAL_PARAMETERS) + list(KNOWN_RESULTS)
             + [i for members in LEADERS.values() for i in members]
             + STREAMING + TRANSLATE + LANGUAGE_DETECTION + TIMESTAMPS + WHISPER_MULTILINGUAL
             + [i for _, members in FAMILIES.items() for i in members]
             + [i for _, members in FILE_SETS for i in members]
             + [i for _, members in LANGUAGE_LISTS for i in members]
             + [f.rsplit("-", 1)[0] for f in KNOWN_SIZES])
    unknown = sorted(set(named) - set(MODEL_IDS))
    if unknown:
        raise SystemExit(f"not models: {unknown}")


def check(models, results):
    """The totals the catalog is known to have, so that an edit of the tables cannot drift."""
    files = [f for m in models for f in m["files"].values()]
    sizes = sorted(files, key=lambda f: f["size"])
    cells = [len(r["accuracy"]) for r in results.values()]
    facts = [
        ("files", len(files), 392),
        ("results", len(results), 73),
        ("accuracy cells", sum(cells), 1033),
        ("entries with one cell", cells.count(1), 40),
        ("most cells", max(cells), 83),
        ("smallest file", sizes[0]["filename"], SMALLEST_FILE),
        ("largest file", sizes[-1]["filename"], LARGEST_FILE),
        ("second largest below largest", sizes[-2]["size"] < sizes[-1]["size"], True),
        ("detector languages", len(languages_of(LANGUAGE_DETECTOR)), 107),
        ("families", len({m["family"] for m in models}), 21),
        ("speech-recognition models", sum(m["role"] == "asr" for m in models), 73),
        ("curated", sum(m["curated"] for m in models), 29),
        ("descriptions", sum(m["description"] != "" for m in models), 30),
        ("full F32 file sets", sum(list(m["files"]) == FULL_F32 for m in models), 36),
        ("streaming", sum(m["capabilities"]["streaming"] for m in models), 10),
        ("translate", sum(m["capabilities"]["translate"] for m in models), 16),
        ("languageDetection", sum(m["capabilities"]["languageDetection"] for m in models), 20),
        ("timestamps", sum(m["capabilities"]["timestamps"] for m in models), 36),
        ("minEngine 0.2.4", sum(m["minEngine"] == "0.2.4" for m in models), 69),
        ("previous revisions", sum(len(m["previousRevisions"]) for m in models), 7),
        ("cells with ciLower above error", sum(c["ciLower"] > c["error"] for r in results.values()
                                               for c in r["accuracy"].values()), 0),
    ]
    asr_codes = {canonical_language_code(t) for m in models if m["role"] == "asr"
                 for t in m["languages"]}
    facts.append(("asr languages", len(asr_codes), 101))
    for what, got, want in facts:
        if got != want:
            raise SystemExit(f"{what}: {got}, expected {want}")


# ---- Output: two-space indentation; short containers and those of plain values on one line ----

LINE_WIDTH = 100


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(", ", ": "))


def render(value, indent=0):
    flat = compact(value)
    if not isinstance(value, (dict, list)):
        return flat
    members = value.values() if isinstance(value, dict) else value
    if all(not isinstance(v, (dict, list)) for v in members) or indent + len(flat) <= LINE_WIDTH:
        return flat
    pad = " " * (indent + 2)
    if isinstance(value, dict):
        items = [f"{pad}{json.dumps(k, ensure_ascii=False)}: {render(v, indent + 2)}"
                 for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + " " * indent + "}"
    items = [f"{pad}{render(v, indent + 2)}" for v in value]
    return "[\n" + ",\n".join(items) + "\n" + " " * indent + "]"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=os.path.join(root, "src", "catalog", "catalog.json"))
    args = parser.parse_args()
    text = render(build_catalog()) + "\n"
    with open(args.output, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
