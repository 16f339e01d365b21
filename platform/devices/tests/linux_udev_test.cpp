// The udev rules file, applied by udev_rules.h to devices recorded in the form of udevadm's own
// print (linux_samples/udev): which device nodes the user gets access to.
#include <gtest/gtest.h>

#include "linux_testing.h"
#include "udev_rules.h"

using namespace udev_check;

namespace {

std::filesystem::path source_file(const std::string& path) {
  const char* root = std::getenv("TOOLKIT_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / path;
}

std::vector<Rule> toolkit_rules() {
  std::string error;
  auto rules = read_rules(platform::testing::read_file(source_file("platform/devices/udev/70-toolkit.rules")), &error);
  EXPECT_EQ(error, "");
  return rules;
}

Recording recorded(const std::string& name) {
  const auto text = platform::testing::read_file(source_file("platform/devices/tests/linux_samples/udev/" + name));
  Recording r = read_recording(text);
  EXPECT_GE(r.chain.size(), 2u) << name;
  return r;
}

}  // namespace

TEST(LinuxUdevRules, EveryLineOfTheFileIsARuleWithKnownKeys) {
  const auto rules = toolkit_rules();
  EXPECT_EQ(rules.size(), 6u);
  for (const Rule& rule : rules) {
    SCOPED_TRACE(rule.line);
    ASSERT_FALSE(rule.keys.empty());
    EXPECT_EQ(rule.keys.back().name, "TAG");
  }
}

TEST(LinuxUdevRules, DrivePersonalitiesAreFoundByTheirUsbIdsWhateverTheirInquiry) {
  struct Case {
    const char* device;
    bool access;
  } cases[] = {
      {"probe-disk.txt", true},            // the probe as a removable disk ("JTAG Ves", its ids)
      {"probe-cdrom.txt", true},           // the probe as a CD-ROM
      {"probe-disk-other-ids.txt", true},  // other ids: "JTAG" and "Vesk" with '_' in byte 12
      {"module-cdrom.txt", true},          // the module as a CD-ROM ("FINGER")
      {"module-removable.txt", true},      // the module as a removable disk, vendor text not known
      {"module-usb.txt", true},            // the bulk devices' nodes
      {"probe-usb.txt", true},
      {"module-usb-interface.txt", false},  // an interface has no node
      {"other-stick.txt", false},           // somebody else's drives and devices
      {"other-jtag.txt", false},            // "JTAG Ves" followed by "sel": no "Vesk"
      {"keyboard-usb.txt", false},
  };
  const auto rules = toolkit_rules();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const Outcome o = apply_rules(rules, recorded(c.device));
    if (c.access) {
      EXPECT_EQ(o.mode, "0660");
      EXPECT_EQ(o.group, "plugdev");
      EXPECT_EQ(o.tags, std::set<std::string>{"uaccess"});
    } else {
      EXPECT_TRUE(o.lines.empty()) << o.lines.front();
    }
  }
}

TEST(LinuxUdevRules, TheEvaluatorMatchesAsUdevDoes) {
  const Recording probe = recorded("probe-disk.txt");
  struct Case {
    const char* rule;
    bool matches;
  } cases[] = {
      {R"(SUBSYSTEM=="scsi_generic", MODE="0600")", true},
      {R"(SUBSYSTEM=="usb", MODE="0600")", false},  // a parent's subsystem is SUBSYSTEMS
      {R"(SUBSYSTEMS=="usb", MODE="0600")", true},
      {R"(KERNEL=="sg[0-9]*", MODE="0600")", true},
      {R"(ENV{DEVNAME}=="/dev/sg1", MODE="0600")", true},
      {R"(ENV{DEVTYPE}=="usb_device", MODE="0600")", false},
      {R"(ATTRS{vendor}=="JTAG Ves", MODE="0600")", true},
      {R"(ATTRS{vendor}=="JTAG", MODE="0600")", false},
      {R"(ATTRS{model}=="k ARC Probe", MODE="0600")", true},  // trailing blanks of the value are ignored
      {R"(ATTRS{vendor}=="FINGER*|JTAG*", MODE="0600")", true},
      {R"(ATTRS{vendor}!="JTAG Ves", MODE="0600")", false},
      {R"(ATTRS{idVendor}=="0b6a", ATTRS{idProduct}=="5346", MODE="0600")", true},
      // All parent keys of a rule must hold on one parent: the texts and the ids sit on two.
      {R"(ATTRS{vendor}=="JTAG Ves", ATTRS{idVendor}=="0b6a", MODE="0600")", false},
      {R"(ATTR{vendor}=="JTAG Ves", MODE="0600")", false},  // ATTR looks at the device only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    std::string error;
    const auto rules = read_rules(c.rule, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(!apply_rules(rules, probe).lines.empty(), c.matches);
  }
  std::string error;
  EXPECT_TRUE(read_rules("SUBSYSTEM==\"usb\", RUN+=\"/bin/true\"\n", &error).empty());
  EXPECT_EQ(error, "line 1: key RUN with += is not known here");
  EXPECT_TRUE(read_rules("# fine\n\nSUBSYSTEM==\"usb\" MODE=\"0600\"\n", &error).empty());
  EXPECT_EQ(error, "line 3: cannot read \"SUBSYSTEM==\"usb\" MODE=\"0600\"\"");
}
