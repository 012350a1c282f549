// The prelude, run before every track script: it completes `qz` with the
// handler wrappers, lap arithmetic, array-returning getters and values read
// once from the natives.
#include "script/script_local.h"

// JavaScript text run once in each new heap after the natives are registered and before the
// track's own script, filling `qz` with values read from the natives a single time and with
// wrappers around them. The host calls the underscored handlers with tics. They store the time in
// seconds in `qz.seconds`, then call the script's handler only if `qz` still has one, so a script
// may replace or delete it. Lap arithmetic with a first lap of 10 and normal laps of 8: lap 2
// starts at index 10 + 8 − 1 = 17, and index 18 gives 1 + floor(8 / 8) = 2. Vector getters return
// null when the native fails. `cache_pose_sequence` copies 3 centres and 9 rotation values per
// bone and frame, and passes a negative sequence number straight back.
const char SCRIPT_PRELUDE[] = R"JS(
(function () {
  var qz = this.qz;
  qz.max_slots = qz.get_max_slots();
  qz.first_lap_length = qz.get_first_lap_length();
  qz.normal_lap_length = qz.get_normal_lap_length();
  qz.seconds_per_tic = qz.get_seconds_per_tic();
  qz.tics_per_second = 1 / qz.seconds_per_tic;
  qz.seconds = 0;
  qz.get_running_order = function () {
    var order = [];
    var count = qz.get_running_count();
    for (var i = 0; i < count; i++)
      order.push({ slot: qz.get_running_order_slot(i), position: qz.get_running_order_position(i),
                   time: qz.get_running_order_time(i) * qz.seconds_per_tic });
    return order;
  };
  qz.frame_handler = function (seconds) {};
  qz.frame_handler_ = function (tics) {
    qz.seconds = tics * qz.seconds_per_tic;
    if ('frame_handler' in qz) qz.frame_handler(qz.seconds);
  };
  qz.tic_handler = function (seconds) {};
  qz.tic_handler_ = function (tics) {
    qz.seconds = tics * qz.seconds_per_tic;
    if ('tic_handler' in qz) qz.tic_handler(qz.seconds);
  };
  qz.script_message_handler = function (text) {};
  qz.script_message_handler_ = function (text) {
    if ('script_message_handler' in qz) qz.script_message_handler(text);
  };
  qz.lap_to_index = function (lap) {
    if (lap == 0) return 0;
    return qz.first_lap_length + qz.normal_lap_length * (lap - 1) - 1;
  };
  qz.index_to_lap = function (index) {
    if (qz.normal_lap_length == 0 || index < qz.first_lap_length) return 0;
    return 1 + Math.floor((index - qz.first_lap_length) / qz.normal_lap_length);
  };
  function vector_of(getter) {
    return function (slot) {
      var v = [0, 0, 0];
      return getter(slot, v) ? v : null;
    };
  }
  qz.get_position = vector_of(qz.get_position_);
  qz.get_velocity = vector_of(qz.get_velocity_);
  qz.cache_pose_sequence = function (anim) {
    var n = qz.create_pose_sequence(anim.frame_count, anim.bone_count);
    if (n < 0) return n;
    for (var b = 0; b < anim.bone_count; b++) {
      qz.set_pose_sequence_rest(n, b, anim.rest_centers.slice(3 * b, 3 * b + 3));
      for (var f = 0; f < anim.frame_count; f++) {
        var pose = anim.poses[f];
        qz.set_pose_sequence_frame(n, f, b, pose.centers.slice(3 * b, 3 * b + 3),
                                   pose.rotations.slice(9 * b, 9 * b + 9));
      }
    }
    return n;
  };
})();
)JS";
