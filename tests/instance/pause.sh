#!/usr/bin/env bash
# --pause and --resume from a script: while paused nothing copied is recorded,
# also not once recording resumes; a repeated request changes nothing. With no
# instance running neither starts one.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib.sh"
e2e_session

step "--pause and --resume with none running start nothing"
run_within 20 --pause
((run_status == 0)) || fail "--pause: status $run_status: $run_err"
[[ $run_err == "Stashbin is not running" ]] || fail "--pause: message: $run_err"
run_within 20 --resume
((run_status == 1)) || fail "--resume: status $run_status, expected 1: $run_err"
[[ $run_err == "Stashbin is not running" ]] || fail "--resume: message: $run_err"
instance_listening && fail "a request without an instance started one"

app_start
copy_text "before the pause"
wait_recorded "before the pause"

step "--pause: copies are not recorded"
for _ in 1 2; do
    run_within 20 --pause
    ((run_status == 0)) || fail "--pause: status $run_status: $run_err"
done
copy_text "copied while paused"
sleep 1.5
[[ $(newest_content) == "before the pause" ]] || fail "recorded while paused: $(newest_content)"

step "--resume: what was copied meanwhile stays unrecorded, the next copy is recorded"
run_within 20 --resume
((run_status == 0)) || fail "--resume: status $run_status: $run_err"
sleep 1
[[ $(newest_content) == "before the pause" ]] || fail "resuming recorded: $(newest_content)"
copy_text "after the pause"
wait_recorded "after the pause"
[[ $(db "SELECT count(*) FROM clip_items WHERE content = 'copied while paused';") == 0 ]] ||
    fail "the copy made while paused is in the history"

app_alive || fail "stashbin exited: $(cat "$app_err")"
echo PASS
