#!/usr/bin/env bash
# Cells copied in LibreOffice Calc are recorded as their text. Calc offers the
# cells as text (tab-separated, a line per row) and as a picture (image/png,
# among others): a copy that offers both is recorded as its text.
source "$(dirname "$0")/lib.sh"
command -v soffice >/dev/null || fail "LibreOffice Calc is missing (scripts/install-deps installs it)"
e2e_session
app_start

# A sheet of two rows, in the flat (one XML file) OpenDocument format, which
# Calc opens without an import dialog.
sheet="$xsession_dir/cells.fods"
cat >"$sheet" <<'FODS'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Sheet1">
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>alpha</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>beta</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="float" office:value="12"><text:p>12</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="34"><text:p>34</text:p></table:table-cell>
    </table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
FODS

# A private profile that skips the first start's tip dialog.
profile="$xsession_dir/libreoffice"
mkdir -p "$profile/user"
cat >"$profile/user/registrymodifications.xcu" <<'XCU'
<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
</oor:items>
XCU

step "Calc opens the sheet"
soffice --calc --norestore --nologo "-env:UserInstallation=file://$profile" "$sheet" \
    >"$xsession_dir/soffice.log" 2>&1 &
xsession_pids+=($!)
# LibreOffice starts slowly, the more so on a busy machine: up to 3 minutes.
calc=""
for ((i = 0; i < 900; i++)); do
    calc=$(xdotool search --onlyvisible --name '^cells\.fods( |$)' 2>/dev/null | head -n1 || true)
    [[ -n "$calc" ]] && break
    sleep 0.2
done
[[ -n "$calc" ]] || fail "Calc did not open the sheet: $(cat "$xsession_dir/soffice.log")"

step "A1:B2 copied with the keys is recorded as its text"
expected=$'alpha\tbeta\n12\t34'
# Keys typed before Calc takes input are lost: typed again until the copy
# is recorded (each round waits for it up to 10 s, for a minute in all).
recorded=0
for ((round = 0; round < 6; round++)); do
    xdotool windowactivate --sync "$calc" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+Home shift+Right shift+Down ctrl+c
    if xsession_wait_for sh -c '[ "$(sqlite3 "file:$1?immutable=1" "SELECT content FROM clip_items ORDER BY id DESC LIMIT 1;")" = "$2" ]' \
        _ "$HOME/.stashbin/history.db" "$expected"; then
        recorded=1
        break
    fi
done
((recorded)) || fail "the cells are not the newest entry; newest: \"$(newest_content)\", clipboard offers: $(xclip -o -selection clipboard -t TARGETS 2>&1 | tr '\n' ' ')"
xclip -o -selection clipboard -t TARGETS | grep -qx image/png ||
    fail "Calc did not offer a picture beside the text: the check proves nothing"
# Exactly the cells: tabs between them, a line for each row (Calc ends the
# last one too).
[[ "$(db "SELECT hex(content) FROM clip_items ORDER BY id DESC LIMIT 1;")" == \
    "$(printf 'alpha\tbeta\n12\t34\n' | od -An -v -tx1 | tr -d ' \n' | tr 'a-f' 'A-F')" ]] ||
    fail "the entry is not exactly the cells: $(db "SELECT hex(content) FROM clip_items ORDER BY id DESC LIMIT 1;")"
[[ "$(db "SELECT contentType FROM clip_items ORDER BY id DESC LIMIT 1;")" == text ]] ||
    fail "the entry is not a text"
[[ "$(db "SELECT count(*) FROM clip_items WHERE isImage = 1;")" == 0 ]] || fail "an image was recorded"
[[ -z "$(ls -A "$HOME/.stashbin/images")" ]] || fail "an image file was written"

app_alive || fail "stashbin exited: $(cat "$app_err")"
echo PASS
