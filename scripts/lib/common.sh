# Helpers shared by scripts/db and scripts/cluster; sourced, not run.

# Prints the password kept in FILE, making one (random, mode 0600) on first
# use. Nothing in the scripts holds a built-in password.
quillon_secret() {
  local f=$1
  if [[ ! -s "$f" ]]; then (umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$f"); fi
  chmod 600 "$f"
  cat "$f"
}

# Writes the connection file of the kernel and the manager (config.txt):
# one line, CR LF, mode 0600.
#   quillon_write_config FILE USER PASSWORD HOST PORT DATABASE
quillon_write_config() {
  local f=$1 user=$2 pw=$3 host=$4 port=$5 db=$6
  (umask 077; printf '%s:%s@tcp(%s:%s)/%s?charset=utf8\r\n' "$user" "$pw" "$host" "$port" "$db" >"$f")
  chmod 600 "$f"
}

# Prints TEMPLATE with every @NAME@ replaced by the value given as
# NAME=VALUE (values may span lines); a name left unfilled is an error.
#   quillon_fill TEMPLATE NAME=VALUE...
quillon_fill() {
  local tpl=$1 text pair name
  text=$(<"$tpl")
  shift
  for pair in "$@"; do
    name=${pair%%=*}
    text=${text//@"$name"@/"${pair#*=}"}
  done
  if [[ "$text" =~ @[A-Z_]+@ ]]; then
    echo "template $tpl: ${BASH_REMATCH[0]} is not filled" >&2
    return 1
  fi
  printf '%s\n' "$text"
}
