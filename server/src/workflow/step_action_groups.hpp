#pragma once
// The groups of step actions. Each group registers the bodies of its action names from its own
// file; `step_action_table()` calls every group once. Every listed name is registered by one
// group (a name left out would answer 501 "尚未实现：{name}").
#include "workflow/step_action.hpp"

namespace zarn {

// confirm_step, update_field, sync_artifacts (step_actions_fields.cpp).
void register_field_actions(StepActionTable& table);
// Board photos, the live transcript and discussion rounds of every step (step_actions_board.cpp).
void register_board_actions(StepActionTable& table);
// Step 01: choosing, reopening and regenerating the topic (step_actions_topics.cpp).
void register_topic_actions(StepActionTable& table);
// Step 02: the interview guide and the interview records (step_actions_interviews.cpp).
void register_interview_actions(StepActionTable& table);
// Step 02: quotes, the quote hint and the discovery card (step_actions_discovery.cpp).
void register_discovery_actions(StepActionTable& table);
// Step 03: personas, their focus, iteration and photos, and the HMW question
// (step_actions_definition.cpp).
void register_definition_actions(StepActionTable& table);
// Step 04: brainstorm, Crazy 8s and the Top-3 idea cards (step_actions_ideation.cpp).
void register_ideation_actions(StepActionTable& table);
// Step 05: prototype form, pictures and 3D versions, the proposal deck and the storyboard
// (step_actions_prototype.cpp).
void register_prototype_actions(StepActionTable& table);
// Step 06: test materials and the feedback grid (step_actions_feedback.cpp).
void register_feedback_actions(StepActionTable& table);

} // namespace zarn
