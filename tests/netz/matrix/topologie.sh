#!/usr/bin/env bash
# Network namespaces for one NAT-matrix or path-matrix case; traffic stays inside them.
#   topologie.sh auf PRAEFIX FALL   (FALL: lan, kegel, symmetrisch, gemischt; behind cone NATs
#                                    with a firewall that lets only TCP to the relay and the
#                                    directory's proxy out: tcp_gast, tcp_helfer, tcp_beide;
#                                    IPv6 alone, routers that pass only traffic to and from the
#                                    servers: ipv6)
#   topologie.sh weg PRAEFIX ORDNER [WIREFILTER-OPTIONEN...]
#   topologie.sh ab PRAEFIX
# Namespaces: PRAEFIX-pub (203.0.113.1 on a bridge: directory node and relay), per side
# PRAEFIX-natN (wan 203.0.113.1N, LAN bridge 10.0.N.1/24) and PRAEFIX-heimN (10.0.N.2).
# In the case "lan" both homes sit on the LAN of nat1 (10.0.1.2 and 10.0.1.3).
# "weg": PRAEFIX-gast (10.0.9.2) and PRAEFIX-helfer (10.0.9.3) on one link through PRAEFIX-weg,
# where a hub switch and a wirefilter (its options as given, "LR" = guest to helper) join two
# tap devices; ORDNER takes the switch's socket and the logs.
set -euo pipefail
aktion=$1 p=$2

ab() {
  for ns in $(ip netns list | awk '{print $1}' | grep "^$p-" || true); do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
}

ns_neu() {
  ip netns add "$1"
  ip netns exec "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip -n "$1" link set lo up
}

bruecke() {  # ns name address
  ip -n "$1" link add "$2" type bridge
  ip netns exec "$1" sysctl -qw net.bridge.bridge-nf-call-iptables=0 2>/dev/null || true
  ip -n "$1" addr add "$3" dev "$2"
  ip -n "$1" link set "$2" up
}

nat() {  # N art
  local n=$1 art=$2 ns=$p-nat$1
  ns_neu "$ns"
  ip -n "$ns" link add wan type veth peer name n$n netns "$p-pub"
  ip -n "$p-pub" link set n$n master br0 up
  ip -n "$ns" addr add 203.0.113.1$n/24 dev wan
  ip -n "$ns" link set wan up
  bruecke "$ns" lan 10.0.$n.1/24
  ip netns exec "$ns" sysctl -qw net.ipv4.ip_forward=1
  local zufall=""
  [ "$art" = symmetrisch ] && zufall=" fully-random"
  ip netns exec "$ns" nft -f - <<NFT
table ip nat {
  chain post {
    type nat hook postrouting priority srcnat
    oifname "wan" masquerade$zufall
  }
}
table ip filter {
  chain wan_in {
    type filter hook prerouting priority mangle
    iifname "wan" ct state new drop
  }
}
NFT
}

# Lets only TCP to the relay (3478, TLS on 443) and the directory's proxy (80) out of LAN N.
firewall() {  # N
  ip netns exec "$p-nat$1" nft -f - <<NFT
table inet firewall {
  chain weiter {
    type filter hook forward priority filter; policy drop;
    ct state established,related accept
    iifname "lan" ip daddr 203.0.113.1 tcp dport { 80, 443, 3478 } accept
  }
}
NFT
}

# IPv6 only: PRAEFIX-pub gets 2001:db8::1/64 on its bridge; router N (wan 2001:db8::1N, LAN
# 2001:db8:N::1/64) forwards only to and from the servers, so the homes (2001:db8:N::2) have no
# direct path to each other.
v6_an() {  # ns
  ip netns exec "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf.default.disable_ipv6=0 \
    net.ipv6.conf.all.accept_ra=0 net.ipv6.conf.default.accept_ra=0 \
    net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
}

router6() {  # N
  local n=$1 ns=$p-nat$1
  ns_neu "$ns"
  v6_an "$ns"
  ip -n "$ns" link add wan type veth peer name n$n netns "$p-pub"
  ip -n "$p-pub" link set n$n master br0 up
  ip -n "$ns" addr add 2001:db8::1$n/64 dev wan nodad
  ip -n "$ns" link set wan up
  ip -n "$ns" link add lan type bridge
  ip netns exec "$ns" sysctl -qw net.bridge.bridge-nf-call-ip6tables=0 2>/dev/null || true
  ip -n "$ns" addr add 2001:db8:$n::1/64 dev lan nodad
  ip -n "$ns" link set lan up
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.forwarding=1
  ip -n "$p-pub" -6 route add 2001:db8:$n::/64 via 2001:db8::1$n
  ip netns exec "$ns" nft -f - <<NFT
table ip6 filter {
  chain weiter {
    type filter hook forward priority filter; policy drop;
    ip6 daddr 2001:db8::1 accept
    ip6 saddr 2001:db8::1 accept
  }
}
NFT
}

heim6() {  # name router-N
  local ns=$p-$1
  ns_neu "$ns"
  v6_an "$ns"
  ip -n "$ns" link add eth0 type veth peer name $1 netns "$p-nat$2"
  ip -n "$p-nat$2" link set $1 master lan up
  ip -n "$ns" addr add 2001:db8:$2::2/64 dev eth0 nodad
  ip -n "$ns" link set eth0 up
  ip -n "$ns" -6 route add default via 2001:db8:$2::1
}

heim() {  # name nat-N address
  local ns=$p-$1
  ns_neu "$ns"
  ip -n "$ns" link add eth0 type veth peer name $1 netns "$p-nat$2"
  ip -n "$p-nat$2" link set $1 master lan up
  ip -n "$ns" addr add "$3/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" route add default via 10.0.$2.1
}

auf() {
  local fall=$1
  ab
  ns_neu "$p-pub"
  bruecke "$p-pub" br0 203.0.113.1/24
  case $fall in
    lan) nat 1 kegel; heim heim1 1 10.0.1.2; heim heim2 1 10.0.1.3 ;;
    kegel) nat 1 kegel; nat 2 kegel; heim heim1 1 10.0.1.2; heim heim2 2 10.0.2.2 ;;
    symmetrisch) nat 1 symmetrisch; nat 2 symmetrisch; heim heim1 1 10.0.1.2; heim heim2 2 10.0.2.2 ;;
    gemischt) nat 1 kegel; nat 2 symmetrisch; heim heim1 1 10.0.1.2; heim heim2 2 10.0.2.2 ;;
    tcp_gast | tcp_helfer | tcp_beide)
      nat 1 kegel; nat 2 kegel; heim heim1 1 10.0.1.2; heim heim2 2 10.0.2.2
      [ "$fall" = tcp_helfer ] || firewall 1
      [ "$fall" = tcp_gast ] || firewall 2
      ;;
    ipv6)
      v6_an "$p-pub"
      ip -n "$p-pub" addr add 2001:db8::1/64 dev br0 nodad
      router6 1; router6 2; heim6 heim1 1; heim6 heim2 2
      ;;
    *) echo "unbekannter Fall $fall" >&2; exit 2 ;;
  esac
}

# The link: gast -veth- [bridge bg + tap tg] -hub- wirefilter -tap th- [bridge bh] -veth- helfer.
# The taps are made inside PRAEFIX-weg, so their names are that namespace's own.
weg() {
  local ordner=$1 w=$p-weg; shift
  ab
  ns_neu "$w"
  for seite in g:gast:10.0.9.2 h:helfer:10.0.9.3; do
    IFS=: read -r k name adresse <<<"$seite"
    ns_neu "$p-$name"
    ip -n "$p-$name" link add eth0 type veth peer name v$k netns "$w"
    ip -n "$p-$name" addr add "$adresse/24" dev eth0
    ip -n "$p-$name" link set eth0 up
    ip -n "$w" link add b$k type bridge
    ip netns exec "$w" sysctl -qw net.bridge.bridge-nf-call-iptables=0 2>/dev/null || true
    ip -n "$w" link set b$k up
    ip -n "$w" link set v$k master b$k up
    ip -n "$w" tuntap add dev t$k mode tap
    ip -n "$w" link set t$k master b$k up
  done
  rm -rf "$ordner/hub"  # the switch makes its socket folder itself
  ip netns exec "$w" vde_switch --daemon --hub --tap tg --sock "$ordner/hub" \
    --pidfile "$ordner/hub.pid" </dev/null >"$ordner/hub.log" 2>&1
  for _ in $(seq 100); do [ -S "$ordner/hub/ctl" ] && break; sleep 0.02; done
  # wirefilter reads commands from its standard input and ends when that closes.
  ip netns exec "$w" setsid -f sh -c "sleep infinity | exec wirefilter -v $ordner/hub:tap://th $*" \
    </dev/null >"$ordner/wirefilter.log" 2>&1
  for _ in $(seq 100); do
    ip netns exec "$p-gast" ping -c1 -W1 -q 10.0.9.3 >/dev/null 2>&1 && return 0
  done
  echo "weg: no link" >&2
  return 1
}

case $aktion in
  auf) auf "$3" ;;
  weg) shift 2; weg "$@" ;;
  ab) ab ;;
esac
