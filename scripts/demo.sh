#!/usr/bin/env bash
# Sets up, builds and runs a demo on the bundled simulators (no hardware).
# Every step waits until what it started is ready, and the summary names
# only what ran and showed its result, and what failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=$root/build/dev/bin
programs=(kelmreg kelm-sim filelink rs485opc mbopc rs232opc kelm-opc kelm-cfg cfgstudio-shots fwupdate-shots)

scripts/setup.sh --configure-only dev

# Builds the demo's programs quietly with one progress line; the build log
# is shown only when the build fails.
build_log=$root/build/dev/demo-build.log
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake --build build/dev --target "${programs[@]}" >"$build_log" 2>&1 &
builder=$!
while kill -0 "$builder" 2>/dev/null; do
  step_done=$(grep -o '^\[[0-9]*/[0-9]*\]' "$build_log" | tail -n 1 || true)
  printf '\rdemo: building %s %s ' "${programs[*]}" "$step_done"
  sleep 1
done
if ! wait "$builder"; then
  printf '\n'
  tail -n 30 "$build_log"
  echo "demo: the build failed; the whole log is $build_log"
  exit 1
fi
printf '\rdemo: built %s%20s\n' "${programs[*]}" ''

work=$(mktemp -d /tmp/kelm-demo.XXXXXX)
export KELM_REGISTRY_DIR=$work/registry XDG_STATE_HOME=$work/state \
       XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
mkdir -p "$KELM_REGISTRY_DIR" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

shown=()
failed=()
step() { printf '\n== %s\n' "$*"; }
fail() {
  failed+=("$1")
  echo "FAILED: $1${2:+ ($2)}"
}
# wait_until PID CHECK [ARGUMENTS...]: waits up to 20 s until the check
# succeeds, while the process that should make it succeed still runs.
wait_until() {
  local pid=$1
  shift
  for _ in $(seq 200); do
    "$@" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
port_answers() { (exec 3<>"/dev/tcp/$1/$2"); }
# start_server NAME COMMAND...: starts an OPC server, COMMAND plus
# "--port N", and waits until it answers on 127.0.0.1:N; a port another
# program holds makes the server end at once, so it tries other ports.
# Sets server (its pid, empty when it never answered) and port; its output
# goes to $work/NAME.log.
start_server() {
  local name=$1 pid
  shift
  server=
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    "$@" --port "$port" >"$work/$name.log" 2>&1 &
    pid=$!
    if wait_until "$pid" port_answers 127.0.0.1 "$port"; then
      server=$pid
      pids+=("$pid")
      return 0
    fi
  done
  return 1
}
# summarize_watch LOG: one line per item kelm-opc watch printed: its first
# and last value and how often it changed.
summarize_watch() {
  awk -F' = ' '
    { id = $1; sub(/^ns=1;s=/, "", id); split($2, v, " ")
      if (!(id in first)) { order[++n] = id; first[id] = v[1] }
      last[id] = v[1]; count[id]++ }
    END { for (i = 1; i <= n; i++) {
            id = order[i]; printf "  %s: %s", id, first[id]
            if (count[id] > 1) printf " ... %s (%d changes)", last[id], count[id]
            printf "\n" } }' "$1"
}

step "Registry: a setting written and read back with kelmreg"
if "$bin/kelmreg" add 'HKCU\Software\Kelm\Demo' /v Name /t REG_SZ /d 'Линия 1' /f >/dev/null &&
   "$bin/kelmreg" query 'HKCU\Software\Kelm\Demo' /v Name | grep Name; then
  shown+=("kelmreg")
else
  fail "kelmreg"
fi

step "Controller: filelink against the simulated controller over TCP"
mkdir -p "$work/plc" "$work/pc"
printf 'DEMO CONFIGURATION\r\n' >"$work/plc/DEFAULT.PRG"
printf 'Привет, контроллер\n' >"$work/pc/hello.txt"
# Port 0: the simulator listens on a free port and prints it.
"$bin/kelm-sim" controller --tcp 127.0.0.1:0 --folder "$work/plc" >"$work/controller.log" 2>&1 &
pid=$!
pids+=("$pid")
if ! wait_until "$pid" grep -q "controller listening" "$work/controller.log"; then
  fail "controller simulator" "$(tail -n 1 "$work/controller.log")"
elif address=$(sed -n 's/^controller listening on \([^,]*\),.*/\1/p' "$work/controller.log") &&
     (cd "$work/pc" &&
      "$bin/filelink" "/TCP$address" /info | tr -d '\r' | sed -n 1,2p &&
      "$bin/filelink" "/TCP$address" /put hello.txt &&
      rm hello.txt &&
      "$bin/filelink" "/TCP$address" /get hello.txt >/dev/null &&
      echo "read back: $(cat hello.txt)" &&
      "$bin/filelink" "/TCP$address" /del hello.txt >/dev/null); then
  shown+=("filelink with the controller simulator")
else
  fail "filelink with the controller simulator"
fi

step "Modbus: mbpoll (an independent master) reads our Modbus RTU slave simulator"
if ! command -v mbpoll >/dev/null; then
  fail "mbpoll" "not installed"
else
  "$bin/kelm-sim" modbus --proto rtu --slave 1 --link "$work/com2" >"$work/modbus.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  if ! wait_until "$pid" test -e "$work/com2"; then
    fail "Modbus slave simulator" "$(tail -n 1 "$work/modbus.log")"
  elif mbpoll -m rtu -a 1 -b 115200 -P none -t 4 -r 1 -c 5 -1 "$work/com2" >"$work/mbpoll.log" 2>&1; then
    grep '^\[' "$work/mbpoll.log" | tr -s '\t ' ' ' | paste -sd ' '
    shown+=("mbpoll reading the Modbus slave simulator")
  else
    tail -n 2 "$work/mbpoll.log"
    fail "mbpoll reading the Modbus slave simulator"
  fi
fi

step "RS-485: rs485opc polls simulated instruments and serves them over OPC UA"
"$bin/kelm-sim" rs485 --link "$work/com1" 'dev=0@16,13@40&live=1' >"$work/rs485sim.log" 2>&1 &
pid=$!
pids+=("$pid")
if ! wait_until "$pid" test -e "$work/com1"; then
  fail "RS-485 simulator" "$(tail -n 1 "$work/rs485sim.log")"
else
  key='HKCU\Software\Kelm\rs485opc\Line0'
  # COM1: 115200 baud, automatic converter, 200 ms poll period, a type-0
  # instrument at address 16 and a type-13 instrument at address 40.
  for setting in Used=1 Speed=8 Auto485=1 Period=200 DevType0=0 AdrType0=0 Adr0=16 \
                 DevType1=13 AdrType1=0 Adr1=40; do
    "$bin/kelmreg" add "$key" /v "${setting%%=*}" /t REG_DWORD /d "${setting#*=}" /f >/dev/null
  done
  start_server rs485opc env KELM_SERIAL_PORTS="COM1=$work/com1" \
    "$bin/rs485opc" -Embedding --headless || true
  device='Com1/DV101(8bit adr=16)'
  if [ -z "$server" ]; then
    fail "rs485opc" "$(tail -n 1 "$work/rs485opc.log")"
  elif "$bin/kelm-opc" watch "opc.tcp://127.0.0.1:$port" "Status/active" \
         "$device/SensorParams1/in.SH" "$device/LogicalDevice1/C.SP" -i 200 -t 3 \
         >"$work/watch.log" && [ -s "$work/watch.log" ]; then
    echo "kelm-opc watch opc.tcp://127.0.0.1:$port for 3 s saw:"
    summarize_watch "$work/watch.log"
    # The last client left: the server ends by itself.
    if wait "$server"; then
      echo "rs485opc ended when its last client left."
      shown+=("rs485opc serving the RS-485 simulator over OPC UA")
    else
      fail "rs485opc" "it did not end cleanly when its last client left"
    fi
  else
    fail "kelm-opc reading rs485opc"
  fi
fi

step "Modbus: mbopc polls two simulated Modbus ASCII slaves and serves them over OPC UA"
"$bin/kelm-sim" modbus --proto ascii --slave 1 --slave 2 --delay 0 --link "$work/com3" \
  >"$work/mbsim.log" 2>&1 &
pid=$!
pids+=("$pid")
if ! wait_until "$pid" test -e "$work/com3"; then
  fail "Modbus ASCII simulator" "$(tail -n 1 "$work/mbsim.log")"
else
  # The configuration tree in its registry form: COM3 at 115200 baud with
  # slave 1 (a read/write holding register and an input register) and
  # slave 2 (a 32-bit value in holding registers 10 and 11).
  node() { printf '"type"="%s"\r\n"name"="%s"\r\n"chCnt"=dword:%08x\r\n' "$1" "$2" "$3"; }
  device() { printf '"address"=dword:%08x\r\n"proto"=dword:00000001\r\n"delay"=dword:00000000\r\n"retries"=dword:00000001\r\n"answerTimeout"=dword:000000c8\r\n' "$1"; }
  # dtype, readFunc, readOffset, writeFunc (8 hex digits; ffffffff: none)
  variable() {
    printf '"dtype"=dword:%08x\r\n"readFunc"=dword:%08x\r\n"readOffset"=dword:%08x\r\n' "$1" "$2" "$3"
    printf '"writeFunc"=dword:%s\r\n"writeOffset"=dword:%08x\r\n"sgn"=dword:00000001\r\n' "$4" "$3"
    printf '"order"=dword:00000001\r\n"datalength"=dword:00000000\r\n"statusFunc"=dword:ffffffff\r\n'
    printf '"statusType"=dword:00000002\r\n"statusOffset"=dword:00000000\r\n"statusOrder"=dword:00000001\r\n'
  }
  cfg='HKEY_CURRENT_USER\SOFTWARE\KELM\DAV-OzeDiz\configuration'
  {
    printf 'REGEDIT4\r\n\r\n[%s]\r\n"chCnt"=dword:00000001\r\n\r\n' "$cfg"
    printf '[%s\\0]\r\n' "$cfg"; node serPort COM3 2
    printf '"baud"=dword:0001c200\r\n"period"=dword:000000c8\r\n\r\n'
    printf '[%s\\0\\0]\r\n' "$cfg"; node modbusDevice dev1 2; device 1; printf '\r\n'
    printf '[%s\\0\\0\\0]\r\n' "$cfg"; node modbusVariable counter 0; variable 2 3 5 00000006; printf '\r\n'
    printf '[%s\\0\\0\\1]\r\n' "$cfg"; node modbusVariable input 0; variable 2 4 7 ffffffff; printf '\r\n'
    printf '[%s\\0\\1]\r\n' "$cfg"; node modbusDevice dev2 1; device 2; printf '\r\n'
    printf '[%s\\0\\1\\0]\r\n' "$cfg"; node modbusVariable total 0; variable 3 3 10 ffffffff
  } >"$work/mbopc.reg"
  "$bin/kelmreg" import "$work/mbopc.reg" >/dev/null
  start_server mbopc env KELM_SERIAL_PORTS="COM3=$work/com3" \
    "$bin/mbopc" -Embedding --headless || true
  url="opc.tcp://127.0.0.1:$port"
  if [ -z "$server" ]; then
    fail "mbopc" "$(tail -n 1 "$work/mbopc.log")"
  else
    "$bin/kelm-opc" watch "$url" Status/active COM3/dev1/counter COM3/dev1/input COM3/dev2/total \
      -i 200 -t 4 >"$work/mbwatch.log" &
    watcher=$!
    # The write goes in once the watcher has seen the first value.
    wait_until "$watcher" grep -q 'COM3/dev1/counter' "$work/mbwatch.log" || true
    if "$bin/kelm-opc" write "$url" COM3/dev1/counter 1234 >/dev/null &&
       wait "$watcher" && grep -q 'COM3/dev1/counter = 1234' "$work/mbwatch.log"; then
      echo "kelm-opc watch $url for 4 s saw (a second client wrote COM3/dev1/counter = 1234):"
      summarize_watch "$work/mbwatch.log"
      if wait "$server"; then
        echo "mbopc ended when its last client left."
        shown+=("mbopc serving two simulated Modbus ASCII slaves over OPC UA")
      else
        fail "mbopc" "it did not end cleanly when its last client left"
      fi
    else
      fail "mbopc with kelm-opc" "$(tail -n 1 "$work/mbwatch.log")"
    fi
  fi
fi

step "RS-232: rs232opc polls instruments behind a simulated UX-4 adapter and serves them over OPC UA"
# COM1 is the adapter simulator inside the server's own process, so that
# the RTS/DTR channel selection and the port modes are real: a DV302 on
# channel 1, a DV116 on channel 2, a DV123 on channel 3 and nothing that
# answers on channel 4.
key='HKCU\Software\Kelm\rs232opc\Com1'
for setting in Used=1 Period=1000 Restarts=0 ChType1=5 ChType2=3 ChType3=1 ChType4=7; do
  "$bin/kelmreg" add "$key" /v "${setting%%=*}" /t REG_DWORD /d "${setting#*=}" /f >/dev/null
done
start_server rs232opc env KELM_SERIAL_PORTS='COM1=sim:ux4?ch1=DV302&ch2=DV116&ch3=DV123&ch4=DV304:silent' \
  "$bin/rs232opc" -Embedding --headless || true
url="opc.tcp://127.0.0.1:$port"
if [ -z "$server" ]; then
  fail "rs232opc" "$(tail -n 1 "$work/rs232opc.log")"
else
  "$bin/kelm-opc" watch "$url" Status/active 'Com1/DV302(ch=1)/Temperature' \
    'Com1/DV302(ch=1)/U1' 'Com1/DV116(ch=2)/Temperature1' 'Com1/DV123(ch=3)/Tprod' \
    'Com1/DV304(ch=4)/Temperature' -i 200 -t 20 >"$work/rs232watch.log" &
  watcher=$!
  # The write goes in once the watcher has seen the DV302's first reading.
  wait_until "$watcher" grep -q 'DV302(ch=1)/U1 = 50' "$work/rs232watch.log" || true
  if "$bin/kelm-opc" write "$url" 'Com1/DV302(ch=1)/U1' 12.5 >/dev/null &&
     wait "$watcher" && grep -q 'DV302(ch=1)/U1 = 12.5' "$work/rs232watch.log"; then
    echo "kelm-opc watch $url for 20 s saw (a second client wrote Com1/DV302(ch=1)/U1 = 12.5):"
    summarize_watch "$work/rs232watch.log"
    echo "  the silent DV304's tags last read as: $(grep -F 'DV304(ch=4)' "$work/rs232watch.log" |
      tail -n 1 | awk -F' = ' '{ split($2, v, " "); print v[3] }')"
    if wait "$server"; then
      echo "rs232opc ended when its last client left."
      shown+=("rs232opc serving the UX-4 adapter simulator over OPC UA")
    else
      fail "rs232opc" "it did not end cleanly when its last client left"
    fi
  else
    fail "rs232opc with kelm-opc" "$(tail -n 1 "$work/rs232watch.log")"
  fi
fi

step "CfgStudio: the configurator's core and its window against the simulated controller"
# The headless core lists the fixture target's module catalogue; the window
# (on a virtual display) reads the simulated controller and pictures itself.
mkdir -p "$work/cfgstudio" "$work/fwupdate"
if "$bin/kelm-cfg" catalogue cfgstudio/testdata/target >"$work/catalogue.txt" &&
   echo "kelm-cfg catalogue: $(grep -c '^module' "$work/catalogue.txt") modules, first: $(head -n 1 "$work/catalogue.txt")" &&
   xvfb-run -a "$bin/cfgstudio-shots" "$work/cfgstudio" >"$work/cfgstudio.log" 2>&1; then
  echo "CfgStudio read the simulated controller; pictures: $(cd "$work/cfgstudio" && echo *.png)"
  echo "  (the same pictures are in docs/: cfgstudio-start.png, cfgstudio-main.png)"
  shown+=("CfgStudio with the controller simulator")
else
  fail "CfgStudio" "$(tail -n 1 "$work/cfgstudio.log" 2>/dev/null)"
fi

step "FwUpdate: a firmware update against the simulated boot loader (window under Xvfb)"
if xvfb-run -a "$bin/fwupdate-shots" "$work/fwupdate" >"$work/fwupdate.log" 2>&1; then
  echo "FwUpdate ran the whole update and reached its final page; pictures: $(cd "$work/fwupdate" && echo *.png)"
  shown+=("FwUpdate with the boot loader simulator")
else
  fail "FwUpdate" "$(tail -n 1 "$work/fwupdate.log")"
fi

echo
echo "Demo done. Shown: $(IFS=,; echo "${shown[*]:-nothing}" | sed 's/,/, /g')."
echo "The configuration windows of the servers: run rs485opc, mbopc or rs232opc with no switch."
if ((${#failed[@]})); then
  echo "Failed: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')."
  exit 1
fi
