// Attribute groups in a device's directory: the files and modes they make,
// empty groups, name clashes, removal by name, named groups, the calls the
// kernel would crash or warn on, and what a module leaves behind.
#include "tests/fixtures/sysfs_fixture.h"

namespace orvtest {
namespace {

TEST_F(SysfsTest, GroupPutsItsFilesIntoTheDirectoryWithTheirModes) {
  ASSERT_EQ(sysfs_create_group(&dev.kobj, &widget_group), 0);
  EXPECT_EQ(list("devices/widget0"), (Lines{"ro", "rw", "shown", "wo"}));
  EXPECT_EQ(mode_of("devices/widget0/ro"), S_IFREG | 0444);
  EXPECT_EQ(mode_of("devices/widget0/rw"), S_IFREG | 0660);
  EXPECT_EQ(mode_of("devices/widget0/wo"), S_IFREG | 0200);
  EXPECT_EQ(mode_of("devices/widget0"), S_IFDIR | 0755);
  sysfs_remove_group(&dev.kobj, &widget_group);
  EXPECT_EQ(list("devices/widget0"), Lines{});
  EXPECT_EQ(new_log(), Lines{});
}

TEST_F(SysfsTest, EmptyGroupAddsNothingAndRemovingItRemovesNothing) {
  sysfs_remove_group(&dev.kobj, &empty_group);  // never attached
  ASSERT_EQ(sysfs_create_group(&dev.kobj, &empty_group), 0);
  EXPECT_EQ(list("devices/widget0"), Lines{});
  ASSERT_EQ(sysfs_create_group(&dev.kobj, &widget_group), 0);
  sysfs_remove_group(&dev.kobj, &empty_group);
  EXPECT_EQ(list("devices/widget0").size(), 4u);
  EXPECT_EQ(new_log(), Lines{});
  sysfs_remove_group(&dev.kobj, &widget_group);
}

// Removal goes by name: a group that was never attached removes the files
// of its names, whoever made them, and passes over names without a file.
TEST_F(SysfsTest, RemovingAGroupRemovesItsNamesWhoeverMadeThem) {
  attribute* one[] = {&attr_ro.attr, nullptr};
  attribute* two[] = {&attr_rw.attr, &attr_ro.attr, nullptr};
  // The initialisers are, in order, the group's name, its visibility callback and its attribute
  // list. With a null name the files go straight into the device's directory; the list ends at its
  // null entry.
  const attribute_group first = {nullptr, nullptr, one};
  const attribute_group second = {nullptr, nullptr, two};
  ASSERT_EQ(sysfs_create_group(&dev.kobj, &first), 0);
  // second names rw, which has no file, before ro, which first made. A removal that stopped at the
  // missing rw would leave ro behind.
  sysfs_remove_group(&dev.kobj, &second);
  EXPECT_EQ(list("devices/widget0"), Lines{});
  EXPECT_EQ(new_log(), Lines{});
}

// The whole group fails on a name in use; undoing it removes every name of
// the group, the clashing file of the other group included, as the kernel's
// remove_files does.
TEST_F(SysfsTest, NameInUseFailsTheWholeGroup) {
  attribute* first_attrs[] = {&attr_rw.attr, nullptr};
  device_attribute extra = __ATTR(extra, 0444, test_show, nullptr);
  // The name in use stands in the middle: extra comes before the clash and has to be taken back,
  // ro comes after it and must not turn up. rw belongs to first, and goes too.
  attribute* clash_attrs[] = {&extra.attr, &attr_rw.attr, &attr_ro.attr, nullptr};
  const attribute_group first = {nullptr, nullptr, first_attrs};
  const attribute_group clash = {nullptr, nullptr, clash_attrs};
  ASSERT_EQ(sysfs_create_group(&dev.kobj, &first), 0);
  EXPECT_EQ(sysfs_create_group(&dev.kobj, &clash), -TARGET_EEXIST);
  EXPECT_EQ(new_log(), Lines{duplicate_line("/devices/widget0/rw")});
  // The clash shows up twice, as a log line and as a host report. The report has to be claimed
  // here, since TearDown fails the test for each one left over.
  expect_report("cannot create duplicate filename '/devices/widget0/rw'");
  EXPECT_EQ(list("devices/widget0"), Lines{});
}

// The returned value replaces the attribute's own mode, and 0 means no file at all. So rw is left
// out, ro becomes 0640 in place of 0444, and the others keep theirs.
umode_t hide_rw_show_ro_writable(kobject*, attribute* attr, int) {
  if (attr == &attr_rw.attr) return 0;
  return attr == &attr_ro.attr ? 0640 : attr->mode;
}

TEST_F(SysfsTest, VisibilityDecidesWhichFilesExistAndTheirModes) {
  const attribute_group visible = {nullptr, hide_rw_show_ro_writable, widget_attrs};
  ASSERT_EQ(sysfs_create_group(&dev.kobj, &visible), 0);
  EXPECT_EQ(list("devices/widget0"), (Lines{"ro", "shown", "wo"}));
  EXPECT_EQ(mode_of("devices/widget0/ro"), S_IFREG | 0640);
  sysfs_remove_group(&dev.kobj, &visible);
  EXPECT_EQ(list("devices/widget0"), Lines{});
}

TEST_F(SysfsTest, ModeBeyond0664IsCutWithAWarning) {
  device_attribute loose = {{"loose", 0666}, test_show, test_store};
  attribute* attrs[] = {&loose.attr, nullptr};
  const attribute_group group = {nullptr, nullptr, attrs};
  ASSERT_EQ(sysfs_create_group(&dev.kobj, &group), 0);
  // 0666 & 0664 is 0664: the write bit for others, 0002, is dropped. The file is still made and
  // the call returns 0, with a warning.
  EXPECT_EQ(mode_of("devices/widget0/loose"), S_IFREG | 0664);
  EXPECT_EQ(new_log(), Lines{"<4>Attribute loose: Invalid permissions 0666"});
  expect_report("Invalid permissions 0666");
  sysfs_remove_group(&dev.kobj, &group);
}

TEST_F(SysfsTest, NamedGroupMakesADirectoryOfItsOwn) {
  const attribute_group named = {"stats", nullptr, widget_attrs};
  ASSERT_EQ(sysfs_create_group(&dev.kobj, &named), 0);
  EXPECT_EQ(list("devices/widget0"), Lines{"stats"});
  EXPECT_EQ(list("devices/widget0/stats").size(), 4u);
  EXPECT_EQ(host::sysfs_read("devices/widget0/stats/ro").text, "42\n");
  // The second attempt clashes on the directory stats itself, so the one log line names the
  // directory and no file in it.
  EXPECT_EQ(sysfs_create_group(&dev.kobj, &named), -TARGET_EEXIST);
  EXPECT_EQ(new_log(), Lines{duplicate_line("/devices/widget0/stats")});
  expect_report("cannot create duplicate filename '/devices/widget0/stats'");
  sysfs_remove_group(&dev.kobj, &named);
  EXPECT_EQ(list("devices/widget0"), Lines{});
}

TEST_F(SysfsTest, CallsTheKernelWouldCrashOrWarnOnAreReported) {
  kobject no_dir{};
  EXPECT_EQ(sysfs_create_group(&no_dir, &widget_group), -TARGET_EINVAL);
  expect_report("has no directory");

  const attribute_group no_list = {nullptr, nullptr, nullptr};
  EXPECT_EQ(sysfs_create_group(&dev.kobj, &no_list), -TARGET_EINVAL);
  expect_report("attrs not set by subsystem for group: widget0/");

  // Removal returns nothing, so the report is what shows that the call was refused. expect_report
  // also clears the reports, so each one has to follow its own call.
  sysfs_remove_group(&no_dir, &widget_group);
  expect_report("sysfs_remove_group on kobject");
  sysfs_remove_group(&no_dir, &empty_group);  // nothing to remove: silent
  expect_no_reports();
}

TEST_F(SysfsTest, DeviceDeletionTakesItsDirectoryWithWhatIsLeftInIt) {
  ASSERT_EQ(sysfs_create_group(&dev.kobj, &widget_group), 0);
  // No sysfs_remove_group comes first: the files go with the directory, and the device's link
  // under bus/widget goes as well.
  host::device_model().del(&dev);
  EXPECT_FALSE(exists("devices/widget0"));
  EXPECT_FALSE(exists("bus/widget/devices/widget0"));
  EXPECT_EQ(dev.kobj.sd, nullptr);
}

TEST_F(SysfsTest, UnloadReportsAndRemovesTheGroupsAndLinksAModuleLeft) {
  ASSERT_EQ(sysfs_create_group(&dev.kobj, &widget_group), 0);
  // The empty group makes no file, so the unload check has nothing to say about it: three
  // registrations, two lines.
  ASSERT_EQ(sysfs_create_group(&dev.kobj, &empty_group), 0);
  ASSERT_EQ(sysfs_create_link(&dev.kobj, &dev.kobj, "self"), 0);
  // The texts come back sorted, so the line on files stands before the one on the link, whatever
  // order they were reported in.
  EXPECT_EQ(unload_fake_module(), (Lines{"module fake left sysfs files ro, rw, shown, wo in /devices/widget0",
                          "module fake left sysfs link /devices/widget0/self"}));
  EXPECT_EQ(list("devices/widget0"), Lines{});
}

}  // namespace
}  // namespace orvtest
