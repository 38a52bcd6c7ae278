// A fresh directory per test and the helpers the recording file tests share:
// UTF-8 to UTF-16 names, files made and inspected directly.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/com/HResult.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/WinError.h"
#include "timeshift/CTimeShiftRecFile.h"

inline std::u16string Wide(const std::string& utf8) {
  std::u16string out(utf8.size() + 1, u'\0');
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, out.data(),
                                    static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return out;
}

// Packet `sequence` of a recording: sync byte, PID 0x100, the sequence in the payload.
inline std::string Packet(unsigned sequence) {
  std::string p(188, static_cast<char>(sequence & 0xFF));
  p[0] = 0x47;
  p[1] = 0x01;
  p[2] = 0x00;
  return p;
}

class RecFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short and fixed, so that the name-length cases have room below it.
    std::string pattern = "/tmp/recfile.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/rec.ts";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static void MakeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  // A file object in `mode` on `path`, test-opened and then opened.
  static void OpenAs(CTimeShiftRecFile& file, DWORD mode, const std::string& path) {
    ASSERT_EQ(file.SetMode(mode), S_OK);
    ASSERT_EQ(file.SetFileName(Wide(path).c_str()), S_OK);
    ASSERT_EQ(file.FileOpen(), S_OK);
  }

  std::string dir_;
  std::string path_;
};
