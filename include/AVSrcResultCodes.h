// The filter's own result codes, as applications see them returned and as
// the filter keeps the last one in its lastError. The 0x9... codes are
// failures (FAILED is true); 0x10011000 is a success. Each method's
// comment in the interface headers names the codes it returns; the small
// numbers of the stream parser (4, 44, 502, ...) never reach an application
// (avpath/CPesPacketParser.h).
#pragma once

#include "platform/com/HResult.h"

#define AVSRC_S_PID_ALREADY_MAPPED static_cast<HRESULT>(0x10011000)
#define AVSRC_E_TUNER_STATE_READ static_cast<HRESULT>(0x90000100)
#define AVSRC_E_TUNE_NOT_SENT static_cast<HRESULT>(0x90010110)
#define AVSRC_E_TUNE_NO_LOCK static_cast<HRESULT>(0x90010115)
#define AVSRC_E_PID_MAP_FULL static_cast<HRESULT>(0x90011002)
#define AVSRC_E_DISEQC_NO_ADAPTER static_cast<HRESULT>(0x90020003)
#define AVSRC_E_MAC_FILTER_MODE static_cast<HRESULT>(0x90020009)
#define AVSRC_E_ADAPTER_KEY static_cast<HRESULT>(0x9002000A)
#define AVSRC_E_PID_KEY static_cast<HRESULT>(0x9002000B)
#define AVSRC_E_KEY_LIST static_cast<HRESULT>(0x9002000C)
#define AVSRC_E_PID_KEY_REMOVE static_cast<HRESULT>(0x9002000D)
#define AVSRC_E_REMOVE_ALL_KEYS static_cast<HRESULT>(0x9002000E)
#define AVSRC_E_DISEQC_BUSY static_cast<HRESULT>(0x9002000F)
#define AVSRC_E_DISEQC_UNSUPPORTED static_cast<HRESULT>(0x90020010)
#define AVSRC_E_CREATE_PIN static_cast<HRESULT>(0x90100010)
#define AVSRC_E_CREATE_PIN_LIST static_cast<HRESULT>(0x90100011)
#define AVSRC_E_START_STREAMING static_cast<HRESULT>(0x90100012)
#define AVSRC_E_VIDEO_HEADER static_cast<HRESULT>(0x90100013)
#define AVSRC_E_AUDIO_HEADER static_cast<HRESULT>(0x90100014)
#define AVSRC_E_PID_MASK static_cast<HRESULT>(0x90100016)
#define AVSRC_E_AV_DATA_TIMEOUT static_cast<HRESULT>(0x90100017)
#define AVSRC_E_OPEN_STREAMS static_cast<HRESULT>(0x90100018)
#define AVSRC_E_RING_QUEUE static_cast<HRESULT>(0x90100019)
#define AVSRC_E_TUNER_CAPABILITIES static_cast<HRESULT>(0x9010001B)
#define AVSRC_E_OPEN_ADAPTER static_cast<HRESULT>(0x91000001)
#define AVSRC_E_NO_AV_DATA static_cast<HRESULT>(0x91000100)
#define AVSRC_E_NO_VIDEO_DATA static_cast<HRESULT>(0x91000101)
#define AVSRC_E_NO_AUDIO_DATA static_cast<HRESULT>(0x91000102)
#define AVSRC_E_NO_SEQUENCE_HEADER static_cast<HRESULT>(0x91000200)
#define AVSRC_E_NO_AUDIO_SYNC static_cast<HRESULT>(0x91000201)
#define AVSRC_E_AUDIO_BITRATE_INDEX static_cast<HRESULT>(0x91000210)
#define AVSRC_E_AUDIO_LAYER static_cast<HRESULT>(0x91000211)
// Beyond the MPEG-2 family: the PID's PES packets carry no stream of a kind
// the filter knows (MPEG-2, H.264 or HEVC video).
#define AVSRC_E_UNKNOWN_STREAM_KIND static_cast<HRESULT>(0x91000220)

// One line of text for a result code: the filter's own codes and the common
// platform ones; null for a code it does not know.
const char* AVSrcResultCodeMeaning(HRESULT hr);
