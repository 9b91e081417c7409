// Known answers from NIST's CAVP files (SHAVS, SHA3VS) and RFC 1321, as
// Debian's python3-cryptography-vectors ships them.
#include "digest/algorithms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/trim.h"
#include "run_binary.h"
#include "test_helpers.h"

namespace ninesum {
namespace {

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)),
                                         nullptr, 16));
  }
  return bytes;
}

std::string ToHex(std::string_view bytes) {
  return DigestText(reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size());
}

// The folder cryptography_vectors/hashes of the installed package; empty
// when the package is missing, which fails the tests.
std::string VectorFolder() {
  static const std::string folder = [] {
    std::unique_ptr<FILE, int (*)(FILE*)> listing(
        popen("dpkg -L python3-cryptography-vectors 2>/dev/null", "r"),
        pclose);
    char line[4096];
    constexpr std::string_view kMarker = "/cryptography_vectors/hashes/";
    while (listing && fgets(line, sizeof line, listing.get()) != nullptr) {
      const std::string path(line);
      const size_t at = path.find(kMarker);
      if (at != std::string::npos) return path.substr(0, at + kMarker.size());
    }
    return std::string();
  }();
  return folder;
}

struct Record {
  std::string message;  // Msg, or Seed for a Monte Carlo file
  std::vector<std::string> digests;  // MD in hex: one, or one per COUNT
};

// Reads "Name = value" lines (CRLF or LF); Len is in bits, so "Len = 0"
// comes with "Msg = 00", which stands for the empty message.
std::vector<Record> ReadVectors(const std::string& file) {
  std::ifstream in(VectorFolder() + file);
  std::vector<Record> records;
  long long length_bits = -1;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find(" = ");
    if (line.empty() || line[0] == '#' || equals == std::string::npos) {
      continue;
    }
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 3);
    if (name == "Len") {
      length_bits = std::stoll(value);
    } else if (name == "Msg") {
      std::string message = FromHex(value);
      message.resize(static_cast<size_t>(length_bits / 8));
      records.push_back({message, {}});
    } else if (name == "Seed") {
      records.push_back({FromHex(value), {}});
    } else if (name == "MD" && !records.empty()) {
      records.back().digests.push_back(value);
    }
  }
  return records;
}

struct RowFiles {
  std::string_view name;
  std::vector<std::string> messages;  // Short and Long files
  std::string monte;                  // empty: none
  bool sha3;
};

const RowFiles kRowFiles[] = {
    {"md5sum", {"MD5/rfc-1321.txt"}, "", false},
    {"sha1sum", {"SHA1/SHA1ShortMsg.rsp", "SHA1/SHA1LongMsg.rsp"},
     "SHA1/SHA1Monte.rsp", false},
    {"sha256sum", {"SHA2/SHA256ShortMsg.rsp", "SHA2/SHA256LongMsg.rsp"},
     "SHA2/SHA256Monte.rsp", false},
    {"sha384sum", {"SHA2/SHA384ShortMsg.rsp", "SHA2/SHA384LongMsg.rsp"},
     "SHA2/SHA384Monte.rsp", false},
    {"sha512sum", {"SHA2/SHA512ShortMsg.rsp", "SHA2/SHA512LongMsg.rsp"},
     "SHA2/SHA512Monte.rsp", false},
    {"sha3sum224", {"SHA3/SHA3_224ShortMsg.rsp", "SHA3/SHA3_224LongMsg.rsp"},
     "SHA3/SHA3_224Monte.rsp", true},
    {"sha3sum256", {"SHA3/SHA3_256ShortMsg.rsp", "SHA3/SHA3_256LongMsg.rsp"},
     "SHA3/SHA3_256Monte.rsp", true},
    {"sha3sum384", {"SHA3/SHA3_384ShortMsg.rsp", "SHA3/SHA3_384LongMsg.rsp"},
     "SHA3/SHA3_384Monte.rsp", true},
    {"sha3sum512", {"SHA3/SHA3_512ShortMsg.rsp", "SHA3/SHA3_512LongMsg.rsp"},
     "SHA3/SHA3_512Monte.rsp", true},
};

std::string StreamedText(std::string_view name, std::string_view data,
                         std::mt19937& random) {
  DigestState state(*FindHashRow(name));
  while (!data.empty()) {
    const size_t piece = std::uniform_int_distribution<size_t>(
        0, std::min<size_t>(data.size(), 300))(random);
    state.Update(data.data(), piece);
    data.remove_prefix(piece);
  }
  return state.FinishText();
}

void PrintTo(const RowFiles& row, std::ostream* os) { *os << row.name; }

class KnownAnswers : public ::testing::TestWithParam<RowFiles> {};

TEST_P(KnownAnswers, MessagesOneShotAndStreamed) {
  const RowFiles& row = GetParam();
  ASSERT_FALSE(VectorFolder().empty())
      << "python3-cryptography-vectors is not installed (tools/setup.sh)";
  std::mt19937 random(12345);
  for (const std::string& file : row.messages) {
    const std::vector<Record> records = ReadVectors(file);
    ASSERT_GE(records.size(), 7u) << file;
    for (const Record& record : records) {
      ASSERT_EQ(record.digests.size(), 1u) << file;
      const std::string& expected = record.digests[0];
      EXPECT_EQ(StrHash(row.name, record.message), expected) << file;
      EXPECT_EQ(StreamedText(row.name, record.message, random), expected)
          << file;
    }
  }
}

// RFC 1321 has no Monte Carlo test; the other rows do.
class MonteCarlo : public KnownAnswers {};

TEST_P(MonteCarlo, Chain) {
  const RowFiles& row = GetParam();
  const std::vector<Record> records = ReadVectors(row.monte);
  ASSERT_EQ(records.size(), 1u) << row.monte;
  const std::vector<std::string>& checkpoints = records[0].digests;
  ASSERT_EQ(checkpoints.size(), 100u);

  std::string seed = records[0].message;
  for (const std::string& expected : checkpoints) {
    if (row.sha3) {
      // SHA3VS: each digest is of the one before it.
      for (int i = 0; i < 1000; ++i) seed = FromHex(StrHash(row.name, seed));
    } else {
      // SHAVS: each digest is of the three before it.
      std::string md[3] = {seed, seed, seed};
      for (int i = 0; i < 1000; ++i) {
        std::string next = FromHex(StrHash(row.name, md[0] + md[1] + md[2]));
        md[0] = std::move(md[1]);
        md[1] = std::move(md[2]);
        md[2] = std::move(next);
      }
      seed = md[2];
    }
    ASSERT_EQ(ToHex(seed), expected);
  }
}

TEST_P(KnownAnswers, ThroughStandardInput) {
  // Vectors whose ends are not white space survive the trim unchanged.
  const RowFiles& row = GetParam();
  int checked = 0;
  for (const Record& record : ReadVectors(row.messages[0])) {
    if (record.message.empty() ||
        TrimWhiteSpace(record.message).size() != record.message.size()) {
      continue;
    }
    const testing::RunResult run = testing::RunProgram(
        testing::BinaryPath(), {"ninesum", std::string(row.name)},
        {.input = record.message});
    EXPECT_EQ(run.out, record.digests[0] + "\n");
    EXPECT_EQ(run.status, 0);
    if (++checked == 3) break;
  }
  EXPECT_EQ(checked, 3);
}

// Python's name of a row's algorithm: sha256sum is sha256, sha3sum256 is
// sha3_256.
std::string HashlibName(std::string_view row) {
  const size_t sum = row.find("sum");
  const std::string_view suffix = row.substr(sum + 3);
  return std::string(row.substr(0, sum)) +
         (suffix.empty() ? "" : "_" + std::string(suffix));
}

// Every message of the row's vectors, each a file, through the binary in
// one run: its lines equal those of Python's hashlib over the same files
// (hashlib runs on the build machine, the binary on its own, maybe under
// an emulator).
TEST_P(KnownAnswers, FilesEqualPythonHashlib) {
  const RowFiles& row = GetParam();
  const testing::TempDir dir;
  int files = 0;
  for (const std::string& file : row.messages) {
    for (const Record& record : ReadVectors(file)) {
      char name[16];
      std::snprintf(name, sizeof name, "m%05d", files++);
      testing::WriteFile(dir / name, record.message);
    }
  }
  ASSERT_GE(files, 7);
  const std::string command =
      "python3 -c 'import hashlib, os, sys\n"
      "for name in sorted(os.listdir(sys.argv[2])):\n"
      "    data = open(os.path.join(sys.argv[2], name), \"rb\").read()\n"
      "    print(hashlib.new(sys.argv[1], data).hexdigest() + \"  \" + name)' " +
      HashlibName(row.name) + " '" + dir.path() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> python(popen(command.c_str(), "r"),
                                               pclose);
  ASSERT_NE(python, nullptr);
  std::string expected;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, python.get())) > 0;) {
    expected.append(buffer, n);
  }
  ASSERT_EQ(pclose(python.release()), 0);
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), files);

  const testing::RunResult run = testing::Digest(dir.path(), {"*"}, row.name);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

std::string RowName(const ::testing::TestParamInfo<RowFiles>& info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, KnownAnswers, ::testing::ValuesIn(kRowFiles),
                         RowName);

// A row without known answers would be checked against nothing but itself.
TEST(HashNames, EveryRowHasKnownAnswers) {
  for (const HashRow& row : HashNames) {
    EXPECT_TRUE(std::any_of(
        std::begin(kRowFiles), std::end(kRowFiles),
        [&](const RowFiles& files) { return files.name == row.name; }))
        << row.name;
  }
}
// The rows that have a Monte Carlo file.
std::vector<RowFiles> MonteCarloRows() {
  std::vector<RowFiles> rows;
  std::copy_if(std::begin(kRowFiles), std::end(kRowFiles),
               std::back_inserter(rows),
               [](const RowFiles& row) { return !row.monte.empty(); });
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, MonteCarlo,
                         ::testing::ValuesIn(MonteCarloRows()), RowName);

TEST(DigestState, CopyRunsOnIndependently) {
  // A prefix longer than any block, so the copy carries buffered bytes
  // and finished blocks; the original is gone before the copy finishes.
  const std::string prefix(1000, 'p');
  for (const HashRow& row : HashNames) {
    std::optional<DigestState> original(row);
    original->Update(prefix.data(), prefix.size());
    DigestState copy(*original);
    original->Update("left", 4);
    EXPECT_EQ(original->FinishText(), StrHash(row.name, prefix + "left"))
        << row.name;
    original.reset();
    copy.Update("right", 5);
    EXPECT_EQ(copy.FinishText(), StrHash(row.name, prefix + "right"))
        << row.name;
  }
}

// A refused state takes and gives nothing: a copy, an update and the
// finish never reach the library (it has no context to work on) and give
// "" with the reason. No row's code refuses; a row of a library that
// refuses to start stands in for one.
TEST(DigestState, RefusedStateTakesAndGivesNothing) {
  static int reached = 0;
  constexpr auto kReached = [](auto...) { ++reached; };
  static constexpr DigestOps kRefusing = {
      "refusing",
      [](void*) { return DigestError{"SHA3-256 digest unavailable", "refused"}; },
      [](void*, const void*) { ++reached; return DigestError{}; },
      kReached,
      [](void*, unsigned char*) { ++reached; return DigestError{}; },
      kReached,
  };
  const HashRow row = {"refused", 32, &kRefusing};
  {
    DigestState state(row);
    ASSERT_TRUE(state.error());
    DigestState copy(state);
    state.Update("abc", 3);
    copy.Update("abc", 3);
    for (DigestState* refused : {&state, &copy}) {
      EXPECT_EQ(refused->FinishText(), "");
      EXPECT_EQ(refused->error().reason, "refused");
    }
  }
  EXPECT_EQ(reached, 0);
}

TEST(StrHash, EmptyMessageAndTextShape) {
  // Empty input under every row: lowercase hex, twice the digest length.
  const std::pair<std::string_view, std::string_view> empty[] = {
      {"md5sum", "d41d8cd98f00b204e9800998ecf8427e"},
      {"sha1sum", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha256sum",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha3sum224",
       "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
      {"sha3sum256",
       "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
  };
  for (const auto& [name, text] : empty) EXPECT_EQ(StrHash(name, ""), text);
  for (const HashRow& row : HashNames) {
    const std::string text = StrHash(row.name, "");
    EXPECT_EQ(text.size(), row.digest_size * 2) << row.name;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(StrHash, Sha3IsNotKeccakAndNotSha2) {
  // Keccak-256 of the empty message differs from SHA3-256's (padding 0x06).
  EXPECT_NE(StrHash("sha3sum256", ""),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_NE(StrHash("sha3sum256", "abc"), StrHash("sha256sum", "abc"));
  // SHA-384 has its own initial values: not a cut SHA-512.
  EXPECT_NE(StrHash("sha384sum", "abc"),
            StrHash("sha512sum", "abc").substr(0, 96));
}

TEST(HashNames, TableOrderAndLookup) {
  const std::string_view order[] = {
      "md5sum",     "sha1sum",    "sha256sum",  "sha384sum", "sha512sum",
      "sha3sum224", "sha3sum256", "sha3sum384", "sha3sum512"};
  ASSERT_EQ(HashNames.size(), std::size(order));
  for (size_t i = 0; i < HashNames.size(); ++i) {
    EXPECT_EQ(HashNames[i].name, order[i]);
    EXPECT_EQ(FindHashRow(order[i]), &HashNames[i]);
  }
  for (std::string_view other : {"", "MD5SUM", "md5sum ", "md5", "sha3sum"}) {
    EXPECT_EQ(FindHashRow(other), nullptr) << other;
    EXPECT_EQ(StrHash(other, "abc"), "") << other;
  }
}

}  // namespace
}  // namespace ninesum
