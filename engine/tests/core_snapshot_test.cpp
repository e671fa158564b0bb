/*
 * Covers scene snapshots, named checkpoints and the undo stack, the last two limited to 64 entries
 * each. A rollback restores a checkpoint and pushes the state it replaces, and an undo takes the
 * newest pushed state back. The tests change the scene between these calls and check which state
 * returns, so the order of calls matters.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "core_meshes.hpp"
#include "plexa-core/snapshot.hpp"

using namespace plexa;

namespace {

Scene scene_with(const char* part) {
    Scene s;
    s.strict = false;
    EXPECT_TRUE(commit_part(s, part, test::unit_cube()).has_value());
    return s;
}

// Two digits make name order equal to number order from c00 to c63, which the eviction checks rely
// on.
std::string checkpoint_name(int i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "c%02d", i);
    return buf;
}

// Fills the checkpoints to exactly 64, so the next new name forces an eviction.
Scene full_checkpoints() {
    Scene s = scene_with("p");
    for (int i = 0; i < 64; ++i) save_checkpoint(s, checkpoint_name(i));
    return s;
}

} // namespace

TEST(Snapshot, SharesMeshesAndCopiesState) {
    Scene s = scene_with("p");
    s.scalars["x"] = 2;
    s.source_counter = 7;
    s.unit = Unit::mm;
    const SceneSnapshot snap = snapshot_scene(s);
    EXPECT_EQ(snap.parts.at("p"), s.parts.at("p"));  // the same mesh object
    EXPECT_EQ(snap.last_part, "p");
    EXPECT_EQ(snap.scalars.at("x"), 2);
    EXPECT_EQ(snap.source_counter, 7);
    EXPECT_EQ(snap.unit, Unit::mm);
}

TEST(Checkpoints, EvictionRemovesTheLowestName) {
    Scene s = full_checkpoints();
    save_checkpoint(s, "zz");
    EXPECT_EQ(s.checkpoints.size(), 64u);
    EXPECT_EQ(s.checkpoints.count("c00"), 0u);
    EXPECT_EQ(s.checkpoints.count("zz"), 1u);

    Scene t = full_checkpoints();
    // Room is made before the insert. The other way round, "a" would itself be the lowest name and
    // vanish at once.
    save_checkpoint(t, "a");  // evicts c00 first, then "a" is the lowest
    EXPECT_EQ(t.checkpoints.count("c00"), 0u);
    EXPECT_EQ(t.checkpoints.begin()->first, "a");
    // "a" goes although it is newer than c01: eviction follows name order, not age.
    save_checkpoint(t, "b");
    EXPECT_EQ(t.checkpoints.count("a"), 0u);
    EXPECT_EQ(t.checkpoints.count("c01"), 1u);

    Scene u = full_checkpoints();
    u.unit = Unit::cm;
    save_checkpoint(u, "c10");  // an existing name: replaced, nothing evicted
    EXPECT_EQ(u.checkpoints.size(), 64u);
    EXPECT_EQ(u.checkpoints.count("c00"), 1u);
    EXPECT_EQ(u.checkpoints.at("c10").unit, Unit::cm);
    save_checkpoint(u, "C10");  // names are byte-exact: a new one
    EXPECT_EQ(u.checkpoints.count("C10"), 1u);
}

TEST(Rollback, RestoresCheckpointAndPushesUndo) {
    Scene s = scene_with("a");
    save_checkpoint(s, "start");
    // All changes from here to the rollback are newer than the checkpoint and must disappear with
    // it.
    s.unit = Unit::ft;
    s.source_counter = 9;
    s.scalars["k"] = 1;
    ASSERT_TRUE(commit_part(s, "b", test::unit_cube()).has_value());
    s.queries.push_back("q");
    s.warnings.push_back("w");
    ASSERT_TRUE(rollback(s, "start").has_value());
    EXPECT_EQ(s.parts.count("b"), 0u);
    EXPECT_EQ(s.last_part, "a");
    EXPECT_EQ(s.unit, Unit::m);
    EXPECT_EQ(s.source_counter, 0);
    EXPECT_TRUE(s.scalars.empty());
    EXPECT_TRUE(s.queries.empty());
    EXPECT_TRUE(s.warnings.empty());
    EXPECT_EQ(s.undo_stack.size(), 1u);
    // This pushes the already restored state, so the stack now has the changed state below and the
    // restored one on top.
    ASSERT_TRUE(rollback(s, "start").has_value());  // the checkpoint stays
    EXPECT_EQ(s.undo_stack.size(), 2u);

    // Undo goes back to the state before the last rollback; then to the one before the first.
    ASSERT_TRUE(undo(s).has_value());
    EXPECT_EQ(s.parts.count("b"), 0u);
    ASSERT_TRUE(undo(s).has_value());
    EXPECT_EQ(s.parts.count("b"), 1u);
    EXPECT_EQ(s.last_part, "b");
    EXPECT_EQ(s.unit, Unit::ft);
    EXPECT_EQ(s.scalars.at("k"), 1);
    // An undo pushes nothing itself, so two rollbacks allow exactly two undos.
    EXPECT_EQ(undo(s).error().text(), "nothing to undo");
}

TEST(Rollback, UnknownCheckpointChangesNothing) {
    Scene s = scene_with("a");
    s.warnings.push_back("kept");
    // A failed lookup must leave no undo entry and keep the warnings.
    EXPECT_EQ(rollback(s, "nope").error().text(), "unknown checkpoint 'nope'");
    EXPECT_TRUE(s.undo_stack.empty());
    EXPECT_EQ(s.warnings.size(), 1u);
    EXPECT_EQ(s.parts.count("a"), 1u);
}

TEST(Undo, StackHoldsAtMost64) {
    Scene s = scene_with("a");
    save_checkpoint(s, "cp");
    // The counter marks each entry's age. With 0 to 63 stored, the rollback drops 0 and pushes
    // 100, so the front becomes 1 and the undo brings back 100.
    for (int i = 0; i < 64; ++i) {
        s.source_counter = i;
        push_undo_entry(s, snapshot_scene(s));
    }
    ASSERT_EQ(s.undo_stack.size(), 64u);
    EXPECT_EQ(s.undo_stack.front().source_counter, 0);
    s.source_counter = 100;
    ASSERT_TRUE(rollback(s, "cp").has_value());  // drops the oldest, pushes the current state
    EXPECT_EQ(s.undo_stack.size(), 64u);
    EXPECT_EQ(s.undo_stack.front().source_counter, 1);
    ASSERT_TRUE(undo(s).has_value());
    EXPECT_EQ(s.undo_stack.size(), 63u);
    EXPECT_EQ(s.source_counter, 100);
}
