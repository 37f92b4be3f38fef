// The operator's manifest tool: its options, its messages and exit codes, and
// manifests that the bootstrapper reads back complete with the values it
// computes itself.
#include "tools/velmorandix-manifest/manifest_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "update/fingerprint.h"
#include "update/manifest_reader.h"
#include "update/update_keys.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Fixture paths are host paths; under Wine the host's root is drive Z:.
std::string host_path(const std::string& path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') return "Z:" + path;
#endif
  return path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ToolRun run(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  ToolRun result;
  result.code = vx::run_manifest_tool(args, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

ToolRun verify(const std::string& keys, const std::string& manifest, const std::string& signature) {
  return run({"verify", "--keys", keys, "--manifest", manifest, "--signature", signature});
}

class ManifestTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string("vx-manifest-tool-") + info->name());
    fs::remove_all(root_);
    write("launcher.jar", "abc");
    write("runtime/bin/one", "abc");
    write("runtime/lib/deeper/two", "abcd");
    write("java64.zip", "PK-zip");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void write(const std::string& name, const std::string& content) {
    const fs::path path = root_ / fs::u8path(name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string at(const std::string& name) const { return (root_ / fs::u8path(name)).u8string(); }
  // publish's arguments; -o SITE comes last.
  std::vector<std::string> publish_args(const std::string& site) const {
    return {"publish",
            "--launcher",
            at("launcher.jar"),
            "--java-dir",
            at("runtime"),
            "--java-path",
            "%java%\\bin\\java.exe",
            "--run-args",
            "-jar %launcher%",
            "-o",
            at(site)};
  }

  std::vector<std::string> args(const std::string& run_args = "-jar %launcher%") const {
    return {"--launcher",  at("launcher.jar"),
            "--java-dir",  at("runtime"),
            "--java-zip",  at("java64.zip"),
            "--java-path", "%java%\\bin\\javaw.exe",
            "--run-args",  run_args};
  }

  fs::path root_;
};

TEST_F(ManifestTool, WritesAManifestTheBootstrapperReadsComplete) {
  const ToolRun result = run(args("-Dname=\"Игрок\" \\ -jar %launcher%\t\x01"));
  ASSERT_EQ(result.code, vx::kToolOk) << result.err;
  EXPECT_TRUE(result.err.empty());
  const vx::ManifestReading reading = vx::read_manifest(result.out);
  ASSERT_TRUE(reading.complete) << result.out;
  EXPECT_EQ(*reading.launcher.hash, L"fa93ddb3");
  EXPECT_EQ(*reading.launcher.size, 3);
  EXPECT_EQ(*reading.java.hash, L"7132be8e");  // the documented two-file example
  EXPECT_EQ(*reading.java.size, 7);
  EXPECT_EQ(*reading.java_zip.hash, utf8_to_wide(vx::fingerprint_of("PK-zip", 6)));
  EXPECT_EQ(*reading.java_zip.size, 6);
  EXPECT_EQ(*reading.java_path, L"%java%\\bin\\javaw.exe");
  EXPECT_EQ(*reading.run_args,
            L"-Dname=\"\u0418\u0433\u0440\u043e\u043a\" \\ -jar %launcher%\t\x01");
  // SHA-256 pins for the two downloads; no serial unless asked for.
  EXPECT_EQ(vx::sha256_hex(*reading.launcher.sha256),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(vx::sha256_hex(*reading.java_zip.sha256),
            "9d4b56d6ed324de35e159e2c2c2a3b9ad6cc089872a2c898970887a12306b39b");
  EXPECT_EQ(result.out.find("serial"), std::string::npos);
  EXPECT_TRUE(vx::signed_manifest_complete(reading));

  std::vector<std::string> with_serial = args();
  with_serial.insert(with_serial.end(), {"--serial", "2147483647"});
  EXPECT_EQ(vx::read_manifest(run(with_serial).out).serial, 2147483647u);
}

TEST_F(ManifestTool, WritesToAFileWithDashO) {
  std::vector<std::string> arguments = args();
  arguments.push_back("-o");
  arguments.push_back(at("out/../manifest.json"));
  fs::create_directories(root_ / "out");
  const ToolRun result = run(arguments);
  ASSERT_EQ(result.code, vx::kToolOk) << result.err;
  EXPECT_TRUE(result.out.empty());
  std::ifstream in(root_ / "manifest.json", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(vx::read_manifest(written).complete);

  arguments.back() = at("no-such-folder/manifest.json");
  EXPECT_EQ(run(arguments).code, vx::kToolOutputFailed);
}

TEST_F(ManifestTool, NonAsciiPathsAndEmptyRuntime) {
  write("Сборка/launcher.jar", "");
  fs::create_directories(root_ / fs::u8path("Сборка/пустая"));
  std::vector<std::string> arguments = args();
  arguments[1] = at("Сборка/launcher.jar");
  arguments[3] = at("Сборка/пустая");
  const ToolRun result = run(arguments);
  ASSERT_EQ(result.code, vx::kToolOk) << result.err;
  const vx::ManifestReading reading = vx::read_manifest(result.out);
  EXPECT_EQ(*reading.launcher.hash, L"00000000");
  EXPECT_EQ(*reading.launcher.size, 0);
  EXPECT_EQ(*reading.java.hash, L"00000000");
  EXPECT_EQ(*reading.java.size, 0);
}

TEST_F(ManifestTool, HelpAndBadOptions) {
  const ToolRun help = run({"--help"});
  EXPECT_EQ(help.code, vx::kToolOk);
  for (const char* option : {"--launcher", "--java-dir", "--java-zip", "--java-path", "--run-args",
                             "-o", "--serial", "--sign", "keygen", "verify"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(run({"-h"}).out, help.out);

  EXPECT_EQ(run({}).code, vx::kToolBadInput);
  EXPECT_EQ(run({"--frobnicate"}).code, vx::kToolBadInput);
  std::vector<std::string> dangling = args();
  dangling.pop_back();
  EXPECT_EQ(run(dangling).code, vx::kToolBadInput);
  std::vector<std::string> twice = args();
  twice.push_back("--launcher");
  twice.push_back(at("launcher.jar"));
  const ToolRun repeated = run(twice);
  EXPECT_EQ(repeated.code, vx::kToolBadInput);
  EXPECT_NE(repeated.err.find("twice"), std::string::npos);
  EXPECT_TRUE(repeated.out.empty());

  // A serial out of range, --sign without -o; the commands' missing, repeated
  // or unknown options.
  // clang-format off
  const std::vector<std::vector<std::string>> bad = {
      {"--serial", "-1"}, {"--serial", "2147483648"}, {"--serial", "1x"}, {"--serial", ""},
      {"--sign", at("key.pem")}, {"verify"}, {"verify", "--keys", "k", "--manifest", "m"},
      {"keygen"}, {"keygen", "--private", "a", "--private", "b"}, {"keygen", "--public", "a"}};
  // clang-format on
  for (const std::vector<std::string>& extra : bad) {
    std::vector<std::string> arguments = extra[0][0] == '-' ? args() : std::vector<std::string>();
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    EXPECT_EQ(run(arguments).code, vx::kToolBadInput) << extra[0] << " " << extra.size();
  }
}

// `verify` checks a signature as the bootstrapper does; openssl made this
// one at build time with test key A (the first of the test key set).
TEST_F(ManifestTool, VerifyTakesOpensslSignaturesUnderAnyListedKey) {
  const vx::UpdateKeySet& keys = vx::update_keys();
  const std::string a = keys.keys[0].base64;
  const std::string b = keys.keys[1].base64;
  const std::string manifest = host_path(VX_SIGNED_MESSAGE);
  const std::string signature = host_path(VX_OPENSSL_SIGNATURE);
  const ToolRun verified = verify(" " + b + " ;; " + a + ";", manifest, signature);
  EXPECT_EQ(verified.code, vx::kToolOk) << verified.err;
  EXPECT_NE(verified.out.find("key 2 of 2"), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("serial 3"), std::string::npos) << verified.out;

  EXPECT_EQ(verify(b, manifest, signature).code, vx::kToolOutputFailed);
  write("changed.json", std::string(read_file(manifest)).replace(0, 1, " "));
  EXPECT_EQ(verify(a, at("changed.json"), signature).code, vx::kToolOutputFailed);
  for (const std::string& garbage : {std::string("<html>"), std::string(5000, ' ')}) {
    write("garbage.sig", garbage);
    EXPECT_EQ(verify(a, manifest, at("garbage.sig")).code, vx::kToolOutputFailed);
  }
  EXPECT_EQ(verify(a.substr(4), manifest, signature).code, vx::kToolBadInput);
  EXPECT_EQ(verify(" ; ", manifest, signature).code, vx::kToolBadInput);
  EXPECT_EQ(verify(a, at("none.json"), signature).code, vx::kToolBadInput);
  EXPECT_EQ(verify(a, manifest, at("none.sig")).code, vx::kToolBadInput);
}

#ifndef _WIN32
// keygen, then a signed manifest that verifies under the new key and no
// other, and is refused after any change.
TEST_F(ManifestTool, KeygenSignVerifyRoundTrip) {
  const ToolRun keygen = run({"keygen", "--private", at("operator.pem")});
  ASSERT_EQ(keygen.code, vx::kToolOk) << keygen.err;
  const std::string public_key = keygen.out.substr(0, keygen.out.find('\n'));
  EXPECT_TRUE(vx::decode_public_key(public_key)) << keygen.out;
  EXPECT_EQ(fs::status(root_ / "operator.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string pem = read_file(at("operator.pem"));
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(run({"keygen", "--private", at("operator.pem")}).code, vx::kToolBadInput);
  EXPECT_EQ(read_file(at("operator.pem")), pem);

  std::vector<std::string> arguments = args();
  arguments.insert(arguments.end(),
                   {"--serial", "9", "-o", at("updater.json"), "--sign", at("operator.pem")});
  ASSERT_EQ(run(arguments).code, vx::kToolOk);
  const std::string manifest = read_file(at("updater.json"));
  EXPECT_EQ(*vx::read_manifest(manifest).serial, 9u);
  auto verify_signed = [&](const std::string& keys) {
    return verify(keys, at("updater.json"), at("updater.json.sig")).code;
  };
  EXPECT_EQ(verify_signed(public_key), vx::kToolOk);
  EXPECT_EQ(verify_signed(vx::update_keys().keys[0].base64), vx::kToolOutputFailed);
  write("updater.json", std::string(manifest).replace(manifest.find("9"), 1, "8"));
  EXPECT_EQ(verify_signed(public_key), vx::kToolOutputFailed);

  // A file that is not a key: refused before anything is written.
  fs::remove(root_ / "updater.json");
  arguments.back() = at("launcher.jar");
  EXPECT_EQ(run(arguments).code, vx::kToolBadInput);
  EXPECT_FALSE(fs::exists(root_ / "updater.json"));
}
#else
TEST_F(ManifestTool, SigningNeedsTheNativeTool) {
  std::vector<std::string> arguments = args();
  arguments.insert(arguments.end(), {"-o", at("updater.json"), "--sign", at("launcher.jar")});
  for (const ToolRun& result : {run({"keygen", "--private", at("k.pem")}), run(arguments)}) {
    EXPECT_EQ(result.code, vx::kToolBadInput);
    EXPECT_NE(result.err.find("native"), std::string::npos) << result.err;
  }
  EXPECT_FALSE(fs::exists(root_ / "k.pem"));
  EXPECT_FALSE(fs::exists(root_ / "updater.json"));
}
#endif

TEST_F(ManifestTool, BadPathsAreNamedAndGiveExitCode2) {
  struct Case {
    size_t index;
    std::string value;
  };
  const Case cases[] = {
      {1, "missing.jar"},   // no such jar
      {1, "runtime"},       // a folder for the jar
      {3, "launcher.jar"},  // a file for the runtime
      {3, "nowhere"},       // no such runtime
      {5, "missing.zip"},   // no such zip
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = args();
    arguments[c.index] = at(c.value);
    const ToolRun result = run(arguments);
    SCOPED_TRACE(c.value);
    EXPECT_EQ(result.code, vx::kToolBadInput);
    EXPECT_NE(result.err.find(at(c.value)), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
}

// The bootstrapper can reproduce no link, so the tool names each one, says
// how to do without it and gives exit code 2.
TEST_F(ManifestTool, LinksAreRefusedByNameWithTheWayOut) {
  struct Case {
    const char* link;
    const char* target;
    size_t index;
    const char* fix;
  };
  const Case cases[] = {
      {"runtime/bin/linked-file", "one", 3, "zip -r without -y"},
      {"runtime/lib/linked-folder", "deeper", 3, "zip -r without -y"},
      {"linked.jar", "launcher.jar", 1, "cp -L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const fs::path link = root_ / c.link;
    std::error_code ec;
    fs::create_symlink(c.target, link, ec);
    if (ec) GTEST_SKIP() << "this system makes no symbolic links: " << ec.message();
    std::vector<std::string> arguments = args();
    if (c.index == 1) arguments[1] = at(c.link);
    const ToolRun result = run(arguments);
    EXPECT_EQ(result.code, vx::kToolBadInput);
    EXPECT_NE(result.err.find("'" + at(c.link) + "'"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.fix), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
    fs::remove(link);
  }
}

TEST_F(ManifestTool, TextsTheBootstrapperWouldRefuseAreRefused) {
  for (const std::string bad : {"\xff", "\xf0\x9f\x98\x80", "\xed\xa0\x80"}) {
    EXPECT_EQ(run(args("-jar " + bad)).code, vx::kToolBadInput);
  }
}

// Files of 2 GiB or more cannot be described by a signed 32-bit size.
TEST_F(ManifestTool, FilesOfTwoGibibytesOrMoreAreRefused) {
  write("runtime/huge", "");
  fs::resize_file(root_ / "runtime/huge", uint64_t{1} << 31);
  const ToolRun result = run(args());
  EXPECT_EQ(result.code, vx::kToolBadInput);
  EXPECT_NE(result.err.find("2 GiB"), std::string::npos);
}

// publish: the same inputs give the same site byte for byte (the signature
// aside: ECDSA signatures are randomised), and the table tells every file
// and the key that signed it.
TEST_F(ManifestTool, PublishTwiceGivesTheSameSite) {
  write("runtime/conf/empty.cfg", "");
  write("runtime/lib/Библиотека.jar", "cyrillic");
  std::vector<std::string> arguments = publish_args("site1");
  std::string key_line;
#ifndef _WIN32
  const ToolRun keygen = run({"keygen", "--private", at("operator.pem")});
  key_line = keygen.out.substr(0, keygen.out.find('\n'));
  arguments.insert(arguments.end(), {"--serial", "4", "--sign", at("operator.pem")});
#endif
  const ToolRun first = run(arguments);
  ASSERT_EQ(first.code, vx::kToolOk) << first.err;
  arguments[10] = at("site2");
  ASSERT_EQ(run(arguments).code, vx::kToolOk);
  for (const char* file : {"Velmorandix.jar", "bootstrap/java64.zip", "updater/win64.json"}) {
    const std::string bytes = read_file(at(std::string("site1/") + file));
    EXPECT_FALSE(bytes.empty()) << file;
    EXPECT_EQ(bytes, read_file(at(std::string("site2/") + file))) << file;
    EXPECT_NE(first.out.find(std::string("\n") + file + " "), std::string::npos) << first.out;
  }
  EXPECT_EQ(read_file(at("site1/bootstrap/java32.zip")),
            read_file(at("site1/bootstrap/java64.zip")));
  const vx::ManifestReading reading = vx::read_manifest(read_file(at("site1/updater/win64.json")));
  ASSERT_TRUE(reading.complete);
  EXPECT_EQ(*reading.java.size, 15);
  EXPECT_EQ(*reading.launcher.hash, L"fa93ddb3");
#ifndef _WIN32
  EXPECT_NE(first.out.find("signed: with the key " + key_line), std::string::npos) << first.out;
  EXPECT_EQ(
      verify(key_line, at("site1/updater/win64.json"), at("site1/updater/win64.json.sig")).code,
      vx::kToolOk);
#endif
}

#ifndef _WIN32
// What the program could not reproduce on Windows is refused by path, with
// exit code 2, before anything is published.
TEST_F(ManifestTool, PublishRefusesWhatWindowsWouldNotReproduce) {
  struct Case {
    std::string path;  // made below the root; a link when it ends in "->"
    const char* says;
  };
  const Case cases[] = {
      {"runtime/aux", "reserved device name"},
      {"runtime/lib/Con.txt", "reserved device name"},
      {"runtime/bin/dot.", "ends in a dot or a space"},
      {"runtime/bin/space ", "ends in a dot or a space"},
      {"runtime/bin/a<b", "character no Windows"},
      {"runtime/bin/a:b", "character no Windows"},
      {"runtime/bin/back\\slash", "character no Windows"},
      {"runtime/bin/bell\x07", "character no Windows"},
      {"runtime/bin/ONE", "one file on Windows"},
      {"runtime/" + std::string(141, 'x'), "takes at most 140 characters"},
      {"runtime/bin/linked->", "symbolic link"},
      {"runtime/huge", "2 GiB or more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string made = c.path;
    if (made.size() > 2 && made.compare(made.size() - 2, 2, "->") == 0) {
      made.resize(made.size() - 2);
      fs::create_symlink("one", root_ / made);
    } else {
      write(made, "x");
      if (made == "runtime/huge") fs::resize_file(root_ / made, uint64_t{1} << 31);
    }
    const ToolRun result = run(publish_args("site"));
    EXPECT_EQ(result.code, vx::kToolBadInput);
    EXPECT_NE(result.err.find(at(made)), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(root_ / "site/updater/win64.json"));
    fs::remove(root_ / made);
    fs::remove_all(root_ / "site");
  }
}
#endif

TEST(JsonQuote, EscapesWhatJsonRequires) {
  EXPECT_EQ(vx::json_quote("a\"b\\c/\n\x1f\x7f\xd0\x98"),
            "\"a\\\"b\\\\c/\\u000a\\u001f\x7f\xd0\x98\"");
}

#ifndef _WIN32
// The program itself: its exit codes and streams as a shell sees them.
TEST(ManifestToolProgram, ExitCodesAndStreams) {
  const std::string tool = VX_MANIFEST_TOOL;
  auto run_program = [&](const std::string& arguments, std::string& out) {
    FILE* pipe = popen((tool + " " + arguments + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return -1;
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out;
  EXPECT_EQ(run_program("--help", out), 0);
  EXPECT_NE(out.find("--java-dir"), std::string::npos);
  out.clear();
  EXPECT_EQ(run_program("--launcher /nonexistent/launcher.jar --java-dir / --java-zip /x "
                        "--java-path j --run-args r",
                        out),
            2);
  EXPECT_TRUE(out.empty());
}
#endif

}  // namespace
