#!/usr/bin/env python3
"""Writes ip-datagrams.ts: IP datagrams in multiprotocol-encapsulation
sections on PID 0x200, for the card's IP table counters. Standard library
only; run from anywhere, it writes into this folder.

60 packets, one datagram section each (table id 0x3E, no LLC/SNAP), each a
20-byte IPv4 header and 8-byte UDP header with 32 bytes of payload, for these
destination MACs in turn: 02:00:00:00:00:01 (unicast), 01:00:5e:00:00:01
(multicast), 02:00:00:00:00:99 (someone else's). No PSI, no PCR.
"""
import os
import struct

PID = 0x200
MACS = [bytes.fromhex("020000000001"), bytes.fromhex("01005e000001"), bytes.fromhex("020000000099")]
PACKETS = 60


def crc32_mpeg2(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def datagram(index):
    payload = bytes([index]) * 32
    udp = struct.pack(">HHHH", 5000, 5000, 8 + len(payload), 0) + payload
    total = 20 + len(udp)
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, total, index, 0, 16, 17, 0, bytes([10, 0, 0, 1]), bytes([239, 0, 0, 1]))
    return ip + udp


def section(mac, index):
    body = bytes([mac[5], mac[4], 0xC1, 0, 0, mac[3], mac[2], mac[1], mac[0]]) + datagram(index)
    length = len(body) + 4  # and the CRC
    head = bytes([0x3E, 0xB0 | (length >> 8), length & 0xFF]) + body
    return head + struct.pack(">I", crc32_mpeg2(head))


def packet(counter, sec):
    header = bytes([0x47, 0x40 | (PID >> 8), PID & 0xFF, 0x10 | (counter & 0x0F)])
    payload = bytes([0]) + sec
    return header + payload + b"\xff" * (184 - len(payload))


folder = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(folder, "ip-datagrams.ts"), "wb") as out:
    for i in range(PACKETS):
        out.write(packet(i, section(MACS[i % 3], i)))
