#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hostlib/child_process.h"
#include "support/event_log.h"
#include "support/simulated_devices.h"
#include "vdevice/pattern_label.h"

namespace {

struct JsonDelete {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDelete>;

struct ToolRun {
  int status = -1;
  std::string out;
  JsonPtr json;  // the output parsed (with --json)
};

// qcctl with `args` and a time-out for each answer; its output and status.
ToolRun Qcctl(std::vector<std::string> args) {
  if (std::find(args.begin(), args.end(), "--timeout") == args.end()) {
    args.insert(args.end(), {"--timeout", std::to_string(qcsdk::test::ScaledMs(10000) / 1000)});
  }
  ToolRun run;
  hostlib::ChildProcess tool;
  if (!tool.Start(QCCTL_PROGRAM, args, true)) return run;
  for (std::string line; tool.ReadLine(line);) run.out += line + "\n";
  run.status = tool.Wait(qcsdk::test::ScaledMs(60000));
  run.json.reset(cJSON_Parse(run.out.c_str()));
  return run;
}

const cJSON* At(const cJSON* json, const char* path) {
  for (std::string p = path; json != nullptr && !p.empty();) {
    const std::string key = p.substr(0, p.find('.'));
    p = p.find('.') == std::string::npos ? "" : p.substr(p.find('.') + 1);
    json = std::isdigit(static_cast<unsigned char>(key[0]))
               ? cJSON_GetArrayItem(json, std::stoi(key))
               : cJSON_GetObjectItem(json, key.c_str());
  }
  return json;
}
double Number(const ToolRun& run, const char* path) {
  return cJSON_GetNumberValue(At(run.json.get(), path));
}
std::string Text(const ToolRun& run, const char* path) {
  const char* s = cJSON_GetStringValue(At(run.json.get(), path));
  return s != nullptr ? s : "(none)";
}

// ffprobe's count of the decoded video frames of a file and its duration.
std::pair<int, double> Probe(const std::string& file) {
  hostlib::ChildProcess probe;
  std::string out;
  if (probe.Start("/usr/bin/ffprobe",
                  {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=nb_read_frames:format=duration", "-of", "default=nw=1:nk=1", file})) {
    for (std::string line; probe.ReadLine(line);) out += line + " ";
  }
  probe.Wait(qcsdk::test::ScaledMs(60000));
  int frames = -1;
  double seconds = -1;
  std::istringstream(out) >> frames >> seconds;
  return {frames, seconds};
}

// The label of a 320x240 snapshot (BMP, bottom-up BGRA rows): each character cell of its band
// read as the glyph it differs least from.
std::string ReadLabel(const std::string& bmp) {
  constexpr int kWidth = 320, kRows = 32;
  std::ifstream in(bmp, std::ios::binary);
  std::vector<uint8_t> band(kWidth * kRows);
  for (int y = 0; y < kRows; ++y) {
    std::vector<uint8_t> row(kWidth * 4);
    in.seekg(54 + (239 - y) * kWidth * 4).read(reinterpret_cast<char*>(row.data()), kWidth * 4);
    for (int x = 0; x < kWidth; ++x) band[y * kWidth + x] = (row[x * 4] + row[x * 4 + 1]) / 2;
  }
  std::string text;
  for (size_t cell = 0; cell < 13; ++cell) {
    int best = 1 << 30;
    char read = '?';
    for (const char c : std::string_view(" 0123456789CH:")) {
      std::vector<uint8_t> glyph(kWidth * kRows, 40);
      vdevice::DrawLabel(glyph.data(), kWidth, kWidth, kRows, std::string(cell, ' ') + c);
      int distance = 0;
      for (int y = 0; y < kRows; ++y)
        for (int x = 6 + 18 * static_cast<int>(cell), end = x + 18; x < end; ++x)
          distance += std::abs(band[y * kWidth + x] - glyph[y * kWidth + x]);
      if (distance < best) best = distance, read = c;
    }
    text += read;
  }
  return text;
}

class QcctlTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const auto ports =
        devices.AddDevice("type=2,channels=2,user=admin,password=secret,kind=1", &error);
    port = ports.nxl;
    octPort = ports.oct;
    ASSERT_GT(port, 0) << error;
    url = "nxl://admin:secret@127.0.0.1:" + std::to_string(port) + "/0";
    named = "nxl://admin:secret@localhost:" + std::to_string(port) + "/0";
  }
  qcsdk::test::SimulatedDevices devices;
  int port = 0, octPort = 0;
  std::string url, named;  // by address and by host name
};

TEST_F(QcctlTool, InfoRpcListDownloadRecordAndSnapshotAgainstTheSimulator) {
  ToolRun info = Qcctl({"info", url, "--json"});
  ASSERT_EQ(0, info.status) << info.out;
  EXPECT_EQ(2, Number(info, "type"));
  EXPECT_EQ("H.264", Text(info, "video.codec"));
  EXPECT_EQ(320, Number(info, "video.width"));
  EXPECT_EQ(".sv5", Text(info, "recordingFormat"));
  EXPECT_TRUE(cJSON_IsObject(At(info.json.get(), "deviceInfo")));

  // A set of nested objects in arrays read back by its get.
  ToolRun set = Qcctl({"rpc", url, "record_set",
                       R"({"record_params":[{"channelid":1,"packettimelen":30,)"
                       R"("task":{"time":[{"week":"mon","begin_hour":8}]}}]})"});
  EXPECT_EQ(0, set.status) << set.out;
  ToolRun get = Qcctl({"--json", "rpc", url, "record_get", R"({"channelid":1})"});
  ASSERT_EQ(0, get.status) << get.out;
  EXPECT_EQ(30, Number(get, "result.record_params.0.packettimelen"));
  EXPECT_EQ("mon", Text(get, "result.record_params.0.task.time.0.week"));
  EXPECT_EQ(8, Number(get, "result.record_params.0.task.time.0.begin_hour"));
  // The device's error answer: its code, and exit code 1.
  ToolRun exists = Qcctl({"--json", "rpc", url, "account_add_user", R"({"name":"admin"})"});
  EXPECT_EQ(1, exists.status);
  EXPECT_EQ(-32602, Number(exists, "error.code"));

  ToolRun list = Qcctl({"list", named, "--json"});
  ASSERT_EQ(0, list.status) << list.out;
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const auto recordings =
      devices.device(0).Recordings(0, {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday});
  ASSERT_EQ(static_cast<int>(recordings.size()), cJSON_GetArraySize(list.json.get()));
  EXPECT_EQ(1, Number(list, "1.index"));
  EXPECT_EQ(recordings[1].path, Text(list, "1.path"));
  // A range from yesterday holds today's recordings too.
  const std::time_t before = now - 86400;
  std::tm y{};
  localtime_r(&before, &y);
  char from[16], to[16];
  std::strftime(from, sizeof from, "%Y-%m-%d", &y);
  std::strftime(to, sizeof to, "%Y-%m-%d", &t);
  ToolRun range = Qcctl({"list", url, from, to, "--json"});
  EXPECT_EQ(static_cast<int>(recordings.size()), cJSON_GetArraySize(range.json.get())) << range.out;

  const std::string file = ::testing::TempDir() + "qcctl_download.sv5";
  ToolRun download = Qcctl({"download", url, "1", file, "--json"});
  ASSERT_EQ(0, download.status) << download.out;
  EXPECT_EQ(devices.device(0).RawRecordingSize(recordings[1]), std::filesystem::file_size(file));
  EXPECT_EQ(std::filesystem::file_size(file), Number(download, "bytes"));

  const std::string clip = ::testing::TempDir() + "qcctl_record.sv5";
  ToolRun record = Qcctl({"record", url, "2", clip});
  EXPECT_EQ(0, record.status) << record.out;
  EXPECT_GT(std::filesystem::file_size(clip), 1000u);
  EXPECT_EQ(2, Qcctl({"record", url, "1", clip + ".mp4"}).status);  // not this stream's format
  // Both .sv files as MP4: every picture the header counts (bytes 44-47), each 1/25 s.
  for (const std::string& sv : {file, clip}) {
    std::ifstream in(sv, std::ios::binary);
    uint8_t count[4] = {};
    in.seekg(44).read(reinterpret_cast<char*>(count), 4);
    const int expected = count[0] | count[1] << 8 | count[2] << 16 | count[3] << 24;
    EXPECT_GT(expected, 20) << sv;
    ASSERT_EQ(0, Qcctl({"convert", sv, sv + ".mp4"}).status) << sv;
    const auto [frames, seconds] = Probe(sv + ".mp4");
    EXPECT_EQ(expected, frames) << sv;
    EXPECT_NEAR(expected / 25.0, seconds, 1 / 25.0) << sv;
  }
  EXPECT_EQ(0, Qcctl({"ptz", url, "zoom-in"}).status);
  EXPECT_EQ(0, Qcctl({"ptz", url, "zoom-in", "--stop"}).status);
  const std::string picture = ::testing::TempDir() + "qcctl_snapshot.bmp";
  EXPECT_EQ(0, Qcctl({"snapshot", url, picture}).status);
  EXPECT_EQ(54u + 320 * 240 * 4, std::filesystem::file_size(picture));

  // The test pattern shows the channel counted from 1 and the device's clock, which moves on.
  const auto label = [&](const std::string& device) {
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(0, Qcctl({"snapshot", device, picture}).status);
    const std::string text = ReadLabel(picture);
    int h = -1, m = -1, s = -1;
    std::sscanf(text.c_str() + 5, "%d:%d:%d", &h, &m, &s);
    std::tm local{};
    localtime_r(&now, &local);
    const int ahead =
        ((h - local.tm_hour) * 3600 + (m - local.tm_min) * 60 + s - local.tm_sec + 86400 + 43200) %
            86400 -
        43200;
    EXPECT_TRUE(ahead >= -2 && ahead <= 3) << text << " read " << ahead << " s from now";
    return text;
  };
  const std::string first = label(url);
  EXPECT_EQ(first.substr(0, 5), "CH 1 ");
  EXPECT_EQ(label(url.substr(0, url.size() - 1) + "1").substr(0, 5), "CH 2 ");
  const std::string oct = "oct://admin:secret@127.0.0.1:" + std::to_string(octPort) + "/2";
  EXPECT_EQ(label(oct).substr(0, 5), "CH 2 ");
  std::string later = first;
  for (int i = 0; i < 20 && later == first; ++i) later = label(url);
  EXPECT_EQ(later.substr(0, 5), "CH 1 ");
  // Each reading is checked against the host's clock above, so a change is a step forward, also
  // across midnight.
  EXPECT_NE(later.substr(5), first.substr(5));
}

TEST_F(QcctlTool, EachFailureHasItsExitCodeAndNothingOnStdout) {
  const std::string device = "127.0.0.1:" + std::to_string(port) + "/0";
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"info", "nxl://admin:wrong@" + device}, 3},       // password refused
      {{"info", "nxl://admin:secret@127.0.0.1:1/0"}, 4},  // nothing listens
      {{"rpc", url, "no_such_method"}, 2},
      {{"rpc", url, "record_get", "[1]"}, 2},  // parameters not an object
      {{"info", "http://" + device}, 2},
      {{"info", "nxl://127.0.0.1/0"}, 2},  // an address without a port
      {{"fetch", url}, 2},
      {{"list", url, "2026-13-01"}, 2},
      {{"download", url, "99", ::testing::TempDir() + "qcctl_none.sv5"}, 1},
      {{"ptz", url, "sideways"}, 2},
      {{"convert", ::testing::TempDir() + "qcctl_none.sv5", "x.mp4"}, 1},
      {{"okip", "set", "A1", "nowhere"}, 2},
  };
  for (const Case& c : cases) {
    ToolRun run = Qcctl(c.args);
    EXPECT_EQ(c.status, run.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ("", run.out) << c.args[0] << " " << c.args[1];
  }
  ToolRun methods = Qcctl({"rpc", "--list", "--json"});
  EXPECT_EQ(242, cJSON_GetArraySize(methods.json.get()));
}

// OKIP goes to its fixed port: other simulators there answer too, so the device has a number of
// its own.
TEST_F(QcctlTool, OkipFindsAndReaddressesADevice) {
  devices.EnableDiscovery(-1, 9106);
  const std::string number = "QT" + std::to_string(getpid() % 100000);
  std::string error;
  ASSERT_GT(devices.AddDevice("number=" + number + ",user=admin,password=secret", &error).nxl, 0)
      << error;
  auto addressOf = [&] {
    ToolRun find = Qcctl({"okip", "find", "--json", "--timeout", "1"});
    for (int i = 0; i < cJSON_GetArraySize(find.json.get()); ++i) {
      if (Text(find, (std::to_string(i) + ".number").c_str()) == number) {
        return Text(find, (std::to_string(i) + ".address").c_str());
      }
    }
    return find.out;
  };
  EXPECT_EQ("127.0.0.1", addressOf());
  EXPECT_EQ(0, Qcctl({"okip", "set", number, "127.0.0.9", "admin", "secret"}).status);
  EXPECT_EQ("127.0.0.9", addressOf());
}

}  // namespace
