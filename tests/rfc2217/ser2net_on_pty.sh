# Runs ser2net in the foreground with its device on a fresh pty, which the
# modem-lines library (preloaded into ser2net) gives the modem lines of a
# serial port; the line tool owns the pty's master and keeps its timeline.
#
# Use: bash ser2net_on_pty.sh LINE_TOOL PRELOAD DIR PORT HUPCL [OPTIONS [TELNET]]
#   PRELOAD  the modem-lines library, or empty for a plain pty without them
#   DIR      an empty directory for the files below
#   PORT     the loopback port ser2net listens on (telnet with RFC 2217)
#   HUPCL    "hupcl" or "-hupcl": the device's setting when ser2net opens it
#   OPTIONS  more serial options for the connector (",name=value...")
#   TELNET   the accepter's telnet layer: "telnet(rfc2217)" (the default), or
#            "telnet" for a server without the COM Port Control Option
# Files in DIR: device (the pty), pid (ser2net's, once it starts), control
# (the modem's lines, "DSR CTS" at first: write "CD DSR CTS" for a call),
# timeline, received (the bytes at the device), log (ser2net's output).
# Stop it by killing the PID in DIR/pid; this script ends with the line tool.
set -eu
tool=$1 preload=$2 dir=$3 port=$4 hupcl=$5 options=${6:-} telnet=${7:-telnet(rfc2217)}
# ser2net runs in DIR and inherits LD_PRELOAD, so a relative library path
# would no longer name the library there.
[ -z "$preload" ] || preload=$(realpath "$preload")
echo "DSR CTS" >"$dir/control"
cat >"$dir/config.in" <<CONFIG
connection: &modem
    accepter: $telnet,tcp,127.0.0.1,$port
    connector: serialdev,@DEVICE@,9600n81,local$options
CONFIG
# The device's name is known once the line tool has made the pty: the
# configuration is completed and HUPCL set then, before ser2net starts (it
# opens the device only when a client connects).
LINEGATE_VM_SERIAL_OPEN=1 exec "$tool" --timeline "$dir/timeline" --received "$dir/received" \
    --console "$dir/log" --control "$dir/control" --preload "$preload" --seconds 3600 -- \
    sh -c 'cd "$1" && echo "$2" >device.new && mv device.new device &&
           sed "s|@DEVICE@|$2|" config.in >config.yaml && LD_PRELOAD= stty -F "$2" "$3" &&
           echo $$ >pid.new && mv pid.new pid && exec ser2net -n -d -c config.yaml' \
    sh "$dir" @MODEM_PTY@ "$hupcl" 2>>"$dir/log"
