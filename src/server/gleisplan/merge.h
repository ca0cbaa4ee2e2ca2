// Three-way merge of the track plan.
//
// base is the plan a browser started from, local the plan it sent, current the plan now
// stored. The editor's model is merged part by part: nine object lists object by object (an
// object is known by its first id-like field or by its position), "bridgeFlip" key by key,
// "settings" key by key at any depth, and "counters" by taking the larger number. What changed
// on one side only is taken; what both sides changed to different values is a conflict, and
// the caller refuses the whole edit on any conflict. Everything else in the model, and the
// view, keep the current plan's values.
//
// Pure functions: no lock, no state; the merge never fails (unreadable parts count as empty).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "project/file.h"

namespace talvor::server {

struct TrackPlanConflict {
  std::string Collection;
  std::string ObjectID;
  std::string Reason;
  friend bool operator==(const TrackPlanConflict&, const TrackPlanConflict&) = default;
};
TALVOR_JSON_DECLARE(TrackPlanConflict);

using Konflikte = std::vector<TrackPlanConflict>;

// The merged plan carries the current plan's revision.
std::pair<project::TrackPlan, Konflikte> mergeTrackPlans(const project::TrackPlan& base,
                                                         const project::TrackPlan& local,
                                                         const project::TrackPlan& current);

std::pair<json::Value::Array, Konflikte> mergeObjectCollection(const std::string& name,
                                                               const json::Value::Array& base,
                                                               const json::Value::Array& local,
                                                               const json::Value::Array& current);
std::pair<json::Value::Object, Konflikte> mergeKeyedMap(const std::string& name,
                                                        const json::Value::Object& base,
                                                        const json::Value::Object& local,
                                                        const json::Value::Object& current);
std::pair<json::Value::Object, Konflikte> mergeNestedMap(const std::string& name,
                                                         const std::string& path,
                                                         const json::Value::Object& base,
                                                         const json::Value::Object& local,
                                                         const json::Value::Object& current);
json::Value::Object mergeCounters(const json::Value::Object& base,
                                  const json::Value::Object& local,
                                  const json::Value::Object& current);

// The merge key of a list element: "<field>:<value>" of its first id-like field, else
// "index:<position>".
std::string objectKey(const json::Value& element, size_t position);
// A scalar as key text: a text itself, a number in shortest form without exponent, else JSON.
std::string scalarKey(const json::Value& value);
// The key as the operator reads it: the part after the first ":".
std::string displayObjectKey(const std::string& key);

// A copy that shares nothing with the source, made by writing JSON and reading it back, so
// every number becomes a double. A plan that cannot be written is copied member by member.
project::TrackPlan cloneTrackPlan(const project::TrackPlan& plan);

}  // namespace talvor::server
