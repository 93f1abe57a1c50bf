# Sourced by the other scripts, which set $root first.

say() { echo "dev: $*" >&2; }

die() {
    say "$@"
    exit 1
}

# await SECONDS COMMAND...: waits until the command succeeds; fails when the time is up.
await() {
    local deadline=$((SECONDS + $1))
    until "${@:2}"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}
