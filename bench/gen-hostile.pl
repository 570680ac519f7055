#!/usr/bin/env perl
# Search texts and data made to defeat a search that filters candidate
# positions on a few of the search text's bytes: the data matches those
# bytes at many positions, or at every one, and the search text differs
# only further in. Each workload is the same bytes on every run and machine.
#
#   perl bench/gen-hostile.pl --list          NAME<TAB>length<TAB>what it is
#   perl bench/gen-hostile.pl --needle NAME   the search text's bytes, exactly
#   perl bench/gen-hostile.pl NAME SIZE       SIZE bytes of data
#
# No search text holds CR, LF or "X", so that it fits on a line of the
# settings file and a replacement such as "X" cannot form a new occurrence.
# None occurs in its data, except in twobyte-16, about every 64 KiB.
use strict;
use warnings;

binmode STDOUT;
my $KiB = 1024;
my $MiB = 1024 * 1024;

# A fixed string of bytes drawn from $letters, the same for a given seed.
sub random_string {
  my ($length, $letters, $seed) = @_;
  srand($seed);
  my $n = length $letters;
  return join '', map { substr($letters, int(rand($n)), 1) } 1 .. $length;
}

# The Fibonacci word over "ab" up to at least $length bytes: each of its
# prefixes occurs again and again, with borders nested in borders.
sub fibonacci {
  my ($length) = @_;
  my ($x, $y) = ('a', 'ab');
  ($x, $y) = ($y, $y . $x) while length($y) < $length;
  return substr($y, 0, $length);
}

# Writes $size bytes of a piece repeated over and over.
sub repeat {
  my ($piece, $size) = @_;
  my $block = $piece x (1 + int($MiB / length $piece));
  $block = substr($block, 0, length($block) - length($block) % length($piece));
  while ($size > 0) {
    my $n = $size < length $block ? $size : length $block;
    print substr($block, 0, $n);
    $size -= $n;
  }
}

# Workloads: search length, search text, data, and a line on each.
my %workloads;
my @order;
sub workload {
  my ($name, $m, $needle, $data, $what) = @_;
  $workloads{$name} = { m => $m, needle => $needle, data => $data, what => $what };
  push @order, $name;
}

# One repeated byte. The search text is that byte but for one other, which
# no filter on the first, second and last bytes sees.
workload('run2', 2, sub { 'ab' }, sub { repeat('a', $_[0]) },
  '"ab" in a run of "a"');
for my $m (16, $KiB, 64 * $KiB, $MiB) {
  my $h = $m / 2;
  my $tag = $m >= $MiB ? ($m / $MiB) . 'm' : $m >= $KiB ? ($m / $KiB) . 'k' : $m;
  workload("run-mid-$tag", $m, sub { 'a' x $h . 'b' . 'a' x ($h - 1) },
    sub { repeat('a', $_[0]) }, "a^$h b a^" . ($h - 1) . ' in a run of "a"');
  # (ab)^k cb (ab)^k: the first, second and last bytes match at every
  # even position of (ab)^n, and the matched part keeps the period 2.
  workload("period2-$tag", $m,
    sub { my $s = 'ab' x $h; substr($s, $h, 1) = 'c'; $s },
    sub { repeat('ab', $_[0]) }, '(ab)^k with "c" halfway, in (ab)^n');
}
workload('run-end-16', 16, sub { 'a' x 15 . 'b' }, sub { repeat('a', $_[0]) },
  'a^15 b in a run of "a"');
workload('run-end-64k', 64 * $KiB, sub { 'a' x (64 * $KiB - 1) . 'b' },
  sub { repeat('a', $_[0]) }, 'a^65535 b in a run of "a"');

# Two bytes, "ab" in random text of "a", "b" and "c" that never has a "b"
# after an "a": both bytes are everywhere, the pair never.
workload('mix2', 2, sub { 'ab' },
  sub {
    my $s = random_string($MiB, 'abc', 2);
    $s =~ s/ab/ac/g while $s =~ /ab/;
    repeat('c' . $s . 'c', $_[0]);
  },
  '"ab" in random "a", "b" and "c" without "ab"');

# The data passes the filter every four bytes and fails on the third byte,
# which is random in the data: no branch predictor learns the pattern. The
# second byte is a "z", which the filter looks at before any other letter.
for my $m (16, $KiB, $MiB) {
  my $tag = $m >= $MiB ? '1m' : $m >= $KiB ? '1k' : $m;
  my $needle = sub {
    my $s = random_string($m, 'abcdefghijklmnopqrstuvwxy', 7);
    substr($s, 1, 1) = 'z';
    $s;
  };
  workload("dense-$tag", $m, $needle,
    sub {
      my $s = $needle->();
      my ($first, $second, $third, $last) =
        (substr($s, 0, 1), substr($s, 1, 1), substr($s, 2, 1), substr($s, -1));
      my $others = random_string(64 * $KiB, 'abcdefghijklmnopqrstuvwxyz' =~ s/$third//r, 8);
      repeat(join('', map { "$first$second$_$last" } split //, $others), $_[0]);
    },
    'random letters; the data is "xy?z" with "xy" and "z" the first two and '
      . 'last bytes, "?" random but never the third');
}

# The data passes the filter and the first bytes every three or four bytes
# and fails within the first sixteen: (abc)^5 y over and over, against
# (abc)^5 c ... c, where the rest holds no letter rarer than "b", so that
# the filter looks at the "b".
for my $m (16, $KiB) {
  my $tag = $m >= $KiB ? '1k' : $m;
  workload("crowd-$tag", $m,
    sub {
      my $s = 'abc' x 5 . 'c';
      $s .= random_string($m - 17, 'abcdefghilmnoprstuw', 15) . 'c' if $m > 16;
      $s;
    },
    sub { repeat('abc' x 5 . 'y', $_[0]) },
    '(abc)^5 c ... c in ((abc)^5 y)^n');
}

# A long prefix of the search text matches every m/2 + 1 bytes and then
# fails: no border (prefix) or a border of m/8 bytes (border). The filter
# looks at bytes of the prefix, which pass wherever it starts.
for my $m (16, $KiB, 64 * $KiB) {
  my $tag = $m >= $KiB ? ($m / $KiB) . 'k' : $m;
  my $h = $m / 2;
  my $build = sub {
    my ($p) = @_;
    my $s = $p . 'y' . random_string($m - $h - 2, 'abcdefghijklmnopqrstuvw', 11)
      . substr($p, $h - 2, 1);
    return $s;
  };
  my $plain = random_string($h, 'abcdefghijklmnopqrstuvw', 12);
  my $q = random_string($m / 8, 'abcdefghijklmnopqrstuvw', 13);
  my $bordered = $q . random_string($h - 2 * length $q, 'abcdefghijklmnopqrstuvw', 14) . $q;
  workload("prefix-$tag", $m, sub { $build->($plain) },
    sub { repeat($plain . 'z', $_[0]) },
    'P y ... with P random, m/2 bytes, in (P z)^n');
  workload("border-$tag", $m, sub { $build->($bordered) },
    sub { repeat($bordered . 'z', $_[0]) },
    'P y ... with P = Q R Q, |Q| = m/8, in (P z)^n');
}

# The Fibonacci word, and its prefix with a "c" halfway: partial matches of
# every length, their borders nested many deep.
for my $m ($KiB, 64 * $KiB) {
  my $tag = ($m / $KiB) . 'k';
  workload("fib-$tag", $m,
    sub { my $s = fibonacci($m); substr($s, $m / 2, 1) = 'c'; $s },
    sub { repeat(fibonacci(8 * $MiB), $_[0]) },
    'prefix of the Fibonacci word with "c" halfway, in the Fibonacci word');
}

# Random "a" and "b", and a random search text of them starting "ab".
for my $m (16, $KiB) {
  my $tag = $m >= $KiB ? '1k' : $m;
  workload("twobyte-$tag", $m, sub { 'ab' . random_string($m - 2, 'ab', 21) },
    sub { repeat(random_string(4 * $MiB, 'ab', 22), $_[0]) },
    'random "a" and "b" in random "a" and "b"');
}

if (@ARGV == 1 && $ARGV[0] eq '--list') {
  print "$_\t$workloads{$_}{m}\t$workloads{$_}{what}\n" for @order;
} elsif (@ARGV == 2 && $ARGV[0] eq '--needle' && $workloads{$ARGV[1]}) {
  my $w = $workloads{$ARGV[1]};
  my $needle = $w->{needle}->();
  die "gen-hostile: $ARGV[1]: wrong length\n" unless length $needle == $w->{m};
  print $needle;
} elsif (@ARGV == 2 && $workloads{$ARGV[0]} && $ARGV[1] =~ /^\d+$/) {
  $workloads{$ARGV[0]}{data}->($ARGV[1]);
} else {
  die "usage: gen-hostile.pl --list | --needle NAME | NAME SIZE_BYTES\n";
}
