#!/usr/bin/env bash
# Makes the fuzz targets' seed corpora in OUT (default build/fuzz-corpus-seeds):
# one folder per target. The A/V seeds are cut from the bundled streams
# (streams/*.ts), the text seeds are small hand-written examples of each
# format. Nothing here is committed: it is made again on demand.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/fuzz-corpus-seeds}
rm -rf "$out"
mkdir -p "$out"/{fuzz_av_packet_stream,fuzz_format_detection,fuzz_source_name,fuzz_registry_text,fuzz_nubo_config,fuzz_multicast_address,fuzz_service_tables}

python3 - "$out" streams/mpeg2-mp2.ts streams/mpeg2-ac3.ts streams/wrap32-mp2.ts streams/wrap33-mp2.ts \
  streams/h264-aac.ts streams/hevc-eac3.ts streams/h264-mp2-latm.ts <<'PY'
import os, sys
out, streams = sys.argv[1], sys.argv[2:]
for path in streams:
    name = os.path.splitext(os.path.basename(path))[0]
    data = open(path, 'rb').read()
    packets = [data[i:i + 188] for i in range(0, len(data) - 187, 188)]
    # Packet-stream seeds: a control byte, then 200 packets from six places.
    for k in range(6):
        start = (len(packets) - 200) * k // 5
        seed = bytes([k * 5]) + b''.join(packets[start:start + 200])
        open(f'{out}/fuzz_av_packet_stream/{name}-{k}', 'wb').write(seed)
    # Format seeds: the PES packets of the video and audio PIDs, reassembled
    # from their first unit start, first 8 KiB.
    for pid, kind in ((0x100, 'video'), (0x101, 'audio')):
        pes = bytearray()
        for p in packets:
            if p[0] != 0x47 or ((p[1] & 0x1F) << 8 | p[2]) != pid or not p[3] & 0x10:
                continue
            start = 4 + (1 + p[4] if p[3] & 0x20 else 0)
            if not pes and not p[1] & 0x40:
                continue
            pes += p[start:]
            if len(pes) >= 8192:
                break
        open(f'{out}/fuzz_format_detection/{name}-{kind}', 'wb').write(bytes(pes[:8192]))
    # Table seeds: the first PAT, SDT and PMT packets.
    tables = [p for p in packets[:2000] if ((p[1] & 0x1F) << 8 | p[2]) in (0, 0x11, 0x1000)]
    open(f'{out}/fuzz_service_tables/{name}', 'wb').write(b''.join(tables[:64]))
PY

# printf's %b escapes: \\ a backslash, \0NNN an octal byte.
seed() { printf '%b' "$2" > "$out/$1/$3"; }
seed fuzz_source_name 'dvb://256/257' a
seed fuzz_source_name 'x://1-2.3,4/5' b
seed fuzz_source_name 'dvb://9000/8191' c
seed fuzz_source_name 'dvb://256//7' d
seed fuzz_source_name 'C:\\streams\\file.ts' e

seed fuzz_registry_text 'vexlor-avsrc-registry 1\n[HKEY_USERS\\.DEFAULT\\Software\\Vexlor, Inc.\\Common]\n"CropVideoToFit"=dword:00000101\n@=sz:"default \\"value\\"\\0\\x01"\n"bin"=hex:01,02,FF\n"multi"=hex(7):61,00,00\n\n[HKEY_CLASSES_ROOT\\CLSID\\{01234567-89AB-CDEF-0123-456789ABCDEF}\\InprocServer32]\n@=sz:"/usr/lib/x.ax"\n"ThreadingModel"=sz:"Both"\n\n[HKEY_USERS\\a%5Cb\\%25]\n\nend\n' a
seed fuzz_registry_text 'vexlor-avsrc-registry 1\nend\n' b

cp driver/sim/nubo-config.example.json "$out/fuzz_nubo_config/example.json"
seed fuzz_nubo_config '{"adapters": [{"name": "My cable adapter", "tunerType": 1, "lockTimeMs": 300,\n  "transponders": [{"frequencyKHz": 474000, "symbolRate": 6900, "stream": "my-capture.ts", "modulation": 3, "bitRate": 8000000, "pacing": "bitrate", "loop": "discontinuity"}]}]}' cable.json
seed fuzz_nubo_config '{"adapters": []}' empty.json

seed fuzz_multicast_address '\0005239.255.0.1' a
seed fuzz_multicast_address '\0001127.0.0.1' b
seed fuzz_multicast_address '\00020x7f.1' c
seed fuzz_multicast_address '\0003010.0.0.255' d
seed fuzz_multicast_address '\0004255.255.255.255' e
seed fuzz_multicast_address '\0006224.0.0.1.' f
echo "$out"
