# A private Samba server on the loopback address for the lines on a share,
# sourced by bench/run. smbd_start HOME SERVED starts smbd serving the
# folder SERVED as the share "drive", with its state below HOME, and sets
# smb_port, smb_pid and smb_creds (a credentials file for the programs and
# smbclient -A). smbd_stop ends it. smbd_missing says why no server can run
# here, or nothing.

smbd_program() {  # NAME: the path of a Samba program, which may be in sbin
    PATH="$PATH:/usr/sbin:/sbin:/usr/local/sbin" command -v "$1" 2>/dev/null
}

smbd_missing() {
    # smbd serves each user's files as that user, which takes root.
    if [ "$(id -u)" != 0 ]; then echo "smbd must run as root"; return; fi
    local p
    for p in smbd smbpasswd smbclient python3; do
        [ -n "$(smbd_program "$p")" ] || { echo "$p not found (scripts/deps.sh installs it)"; return; }
    done
}

smbd_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

smbd_listens() {  # PORT
    python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' "$1" \
        2>/dev/null
}

smbd_config() {  # HOME SERVED PORT
    cat <<EOF
[global]
  interfaces = lo
  bind interfaces only = yes
  smb ports = $3
  disable netbios = yes
  server role = standalone server
  passdb backend = tdbsam
  map to guest = never
  lock directory = $1/lock
  state directory = $1/state
  cache directory = $1/cache
  private dir = $1/private
  pid directory = $1/pid
  ncalrpc dir = $1/ncalrpc
  usershare path = $1/usershares
  log file = $1/log/smbd.log
  log level = 0
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[drive]
  path = $2
  read only = no
EOF
}

smbd_start() {  # HOME SERVED
    local home=$1 served=$2 user password=bench-only-password tries=0 d
    user=$(id -un)
    for d in lock state cache private pid ncalrpc usershares log; do mkdir -p "$home/$d"; done
    smb_creds=$home/creds
    (umask 077 && printf 'username = %s\npassword = %s\n' "$user" "$password" >"$smb_creds")
    smb_port=$(smbd_free_port)
    smbd_config "$home" "$served" "$smb_port" >"$home/smb.conf"
    printf '%s\n%s\n' "$password" "$password" |
        "$(smbd_program smbpasswd)" -c "$home/smb.conf" -s -a "$user" >"$home/log/smbpasswd.out" 2>&1 ||
        return 1
    # Not --no-process-group: smbd makes a session of its own, since it ends
    # its children with a signal to its whole group.
    "$(smbd_program smbd)" --foreground --debug-stdout -s "$home/smb.conf" \
        </dev/null >"$home/log/smbd.out" 2>&1 &
    smb_pid=$!
    until smbd_listens "$smb_port"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 750 ] || ! kill -0 "$smb_pid" 2>/dev/null; then
            smbd_stop
            return 1
        fi
        sleep 0.02
    done
}

smbd_stop() {
    [ -n "${smb_pid:-}" ] || return 0
    kill -TERM -- "-$smb_pid" 2>/dev/null || kill -TERM "$smb_pid" 2>/dev/null || true
    wait "$smb_pid" 2>/dev/null || true
    smb_pid=
}
