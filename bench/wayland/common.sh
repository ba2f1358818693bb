# Sourced by bench/wayland/run (GNOME) and bench/wayland/run-sway: what both measure the same way.
# Expects: here (this folder), work (the run's scratch folder), record and flashbeep (the tools),
# av_secs (the A/V takes' wall-clock length); sets anim_pid while the flash-and-beep client runs.

value() { sed -n "s/^$1=//p" "$2" | tail -1; }
now() { date +%s.%N; }
ticks_per_second=$(getconf CLK_TCK)

# User + system CPU of one process so far, in clock ticks (fields 14 and 15 of its stat).
cpu_ticks() {
  local rest
  local -a fields
  rest=$(cat "/proc/$1/stat") || return 1
  read -r -a fields <<<"${rest##*) }"
  echo $(( fields[11] + fields[12] ))
}

# with_cpu_of FILE "name=pid ..." command...: runs the command and writes into FILE, per named
# process, name_cpu= the CPU seconds it used meanwhile, and wall= the seconds the command took.
with_cpu_of() {
  local into=$1 procs=$2; shift 2
  local t0 rc p
  local -A before=()
  t0=$(now)
  for p in $procs; do before[$p]=$(cpu_ticks "${p#*=}"); done
  "$@"; rc=$?
  {
    for p in $procs; do
      echo "${p%%=*}_cpu=$(awk -v a="${before[$p]}" -v b="$(cpu_ticks "${p#*=}")" -v t="$ticks_per_second" 'BEGIN { print (b - a) / t }')"
    done
    echo "wall=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')"
  } >"$into"
  return $rc
}

# idle_rate NAME IDLE: CPU seconds per second the named process used over the idle interval.
idle_rate() { awk -v c="$(value "$1_cpu" "$2")" -v w="$(value wall "$2")" 'BEGIN { print c / w }'; }
# added_cpu NAME TAKE IDLE: what the take added to the named process: its CPU during the take
# minus its idle rate over the take's wall time (the same content was on screen in both).
added_cpu() {
  awk -v c="$(value "$1_cpu" "$2")" -v w="$(value wall "$2")" -v r="$(idle_rate "$1" "$3")" 'BEGIN { print c - r * w }'
}

video_frames() { ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }
video_seconds() { ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$1"; }

# The flash-and-beep scene, on Xwayland (both compositors give it the whole screen).
start_flashbeep() {
  QT_QPA_PLATFORM=xcb "$flashbeep" >"$work/flashbeep.log" 2>"$work/flashbeep.err" &
  anim_pid=$!
  sleep 2   # mapped, and its playback stream running, before the first take
}

# Lumora's A/V take, paused a third of the way in (between two events) for 4 s, recording the
# system audio; a plain client takes the same sound alongside, as a reference for the audio
# track's timing. Into lumora-av.mov.
lumora_av_take() {
  pause_at=$(awk -v s="$av_secs" 'BEGIN { printf "%.2f", s / 3 + 0.3 }')
  resume_at=$(awk -v p="$pause_at" 'BEGIN { printf "%.2f", p + 4 }')
  parec -d speakers.monitor --raw --format=float32le --rate=48000 --channels=1 >"$work/monitor.raw" &
  local parec_pid=$!
  "$record" --seconds "$av_secs" --quality 1 --system-audio --pause-at "$pause_at" --resume-at "$resume_at" \
    --out "$work/lumora-av.mov" >"$work/lumora-av.out" 2>"$work/lumora-av.err"
  local rc=$?
  kill "$parec_pid"; wait "$parec_pid" 2>/dev/null
  [ $rc -eq 0 ] || { echo "bench/wayland: lumora-record (A/V) failed:" >&2; cat "$work/lumora-av.err" >&2; }
  return $rc
}

# report_av PEER PEER_FILE: both A/V files through avsync.py, against the beeper's own log.
report_av() {
  echo "A/V: lumora paused at ${pause_at}s, resumed at ${resume_at}s of ${av_secs}s; recorded $(value recorded_seconds "$work/lumora-av.out")s"
  echo "flash painted after its beep's time (ms): $(awk '/^event=/ { split($2, b, "="); split($3, p, "="); printf "%.1f ", (p[2] - b[2]) / 1e6 }' "$work/flashbeep.log")"
  "$here/avsync.py" --prefix lumora --monitor "$work/monitor.raw" --reference "$work/flashbeep.log" \
    --origin-ns "$(value first_frame_host_ns "$work/lumora-av.out")" "$work/lumora-av.mov"
  "$here/avsync.py" --prefix "$1" --reference "$work/flashbeep.log" "$2"
}
