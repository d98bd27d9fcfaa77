# The steps of one dictation from the program's log (VELMORA_LOG=debug): each step begins and
# ends at a line the program writes, found as the first such line after the previous mark.
#
#   awk -v click=MS -v note=MS -f dictation_steps.awk LOG_LINES
#
# click: epoch milliseconds of the second click; note: when the note arrived in the field (0
# when the run ends before the insertion, e.g. at the upload). Prints one line of name=ms
# pairs; a step whose marks are missing prints "-".

function epoch_ms(date, time,    d, t, ms) {
  split(date, d, "-")
  split(time, t, /[:.]/)
  return mktime(d[1] " " d[2] " " d[3] " " t[1] " " t[2] " " t[3]) * 1000 + t[4]
}

# The first line at or after `after` that holds `text`; 0 when none.
function mark(text, after,    i) {
  if (after == 0) return 0
  for (i = 1; i <= n; i++) {
    if (at[i] >= after && index(line[i], text) > 0) return at[i]
  }
  return 0
}

function span(from, to) {
  return (from > 0 && to > 0) ? to - from : "-"
}

$1 ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/ && $2 ~ /^[0-9:.]+$/ {
  n++
  at[n] = epoch_ms($1, $2)
  line[n] = $0
}

END {
  page = mark("📨 Bridge call set_recording_status ", click)
  # The page stops the recorder right after posting its first call.
  stop = page
  data = mark("📨 Bridge call set_processing_state ", stop)
  arrived = mark("📨 Bridge call transcribe_audio_unified ", data)
  decoded = mark("⚙️ Command transcribe_audio_unified decoded", arrived)
  converted = mark("🎛️ Recording converted to WebM", decoded)
  upload = mark("transcription attempt 1 of", decoded)
  uploaded = mark("✅ Authenticated transcription succeeded", upload)
  summary = mark("📨 Bridge call summarize_text_unified ", uploaded)
  summarised = mark("⚙️ Command summarize_text_unified finished", summary)
  insert = mark("📨 Bridge call append_text_to_focused_element ", uploaded)
  inserted = mark("⚙️ Command append_text_to_focused_element finished", insert)
  total = (note > 0) ? note - click : "-"
  printf "click_to_page=%s stop_to_last_data=%s page_to_native=%s decode=%s conversion=%s",
    span(click, page), span(stop, data), span(data, arrived), span(arrived, decoded),
    span(decoded, converted)
  # upload_to_insertion: the transcript's answer to the page's insertion call, the summary
  # request included, so that the steps from the click to the note leave no gap.
  printf " click_to_upload=%s upload=%s summary=%s upload_to_insertion=%s insertion=%s field_seen=%s total=%s\n",
    span(click, upload), span(upload, uploaded), span(summary, summarised), span(uploaded, insert),
    span(insert, inserted), span(inserted, note), total
}
