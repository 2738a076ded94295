#!/usr/bin/perl
# Makes the decompressor's input frames from pictures and camera frames, as the
# driver passes them through with the contrast and gamma embedded.
#   camera-frames.pl picture W H              > I420 test picture
#   camera-frames.pl rhc1 W H CONTRAST GAMMA  < I420 > raw RHC1 frame
#   camera-frames.pl rhs1 W H CONTRAST GAMMA  < I420 > raw RHS1 frame
#   camera-frames.pl rhc2 CONTRAST GAMMA      < rhc encode output > RHC2 frame
#   camera-frames.pl rhs2 CONTRAST GAMMA      < rhc encode output > RHS2 frame
#   camera-frames.pl null                     > the null frame
use strict;
use warnings;
binmode STDIN;
binmode STDOUT;

my $cmd = shift // die "usage: see the head of $0\n";
local $/;

# Sets the least significant bits of bytes first.. to the bits of value.
sub lsb_bits {
    my ($bytes, $first, $count, $value) = @_;
    for my $i (0 .. $count - 1) {
        my $b = ord(substr($$bytes, $first + $i, 1));
        substr($$bytes, $first + $i, 1) = chr(($b & 0xFE) | (($value >> $i) & 1));
    }
}

# Raw samples are signed: the unsigned sample minus 128.
sub signed { my $s = shift; $s =~ tr/\x00-\xff/\x80-\xff\x00-\x7f/; return $s; }

sub planes {
    my ($w, $h) = @_;
    my $pic = <STDIN>;
    die "picture is not ${w}x${h} I420\n" unless length($pic) == $w * $h * 3 / 2;
    my $cw = $w / 2;
    my $ch = $h / 2;
    my @y = map { substr($pic, $_ * $w, $w) } 0 .. $h - 1;
    my @u = map { substr($pic, $w * $h + $_ * $cw, $cw) } 0 .. $ch - 1;
    my @v = map { substr($pic, $w * $h + $cw * $ch + $_ * $cw, $cw) } 0 .. $ch - 1;
    return (\@y, \@u, \@v);
}

if ($cmd eq 'picture') {
    my ($w, $h) = @ARGV;
    my $out = '';
    # Gradients, a checker board and fine detail, so every stage has work.
    for my $r (0 .. $h - 1) {
        for my $c (0 .. $w - 1) {
            my $v = 16 + int(200 * $c / $w) + ((int($r / 16) + int($c / 16)) % 2 ? 25 : 0) + (($r * 7 + $c * 13) % 11);
            $out .= chr($v > 255 ? 255 : $v);
        }
    }
    for my $plane (0, 1) {
        for my $r (0 .. $h / 2 - 1) {
            for my $c (0 .. $w / 2 - 1) {
                $out .= chr($plane ? 60 + int(140 * $r / ($h / 2)) : 200 - int(150 * $c / ($w / 2)));
            }
        }
    }
    print $out;
} elsif ($cmd eq 'rhc1') {
    my ($w, $h, $contrast, $gamma) = @ARGV;
    my ($y, $u, $v) = planes($w, $h);
    # Each line: its luma, then half a line of chroma, U on even lines, V on odd.
    my $f = signed(join '', map { $y->[$_] . ($_ % 2 ? $v->[$_ >> 1] : $u->[$_ >> 1]) } 0 .. $h - 1);
    substr($f, 2, 1) = chr(ord(substr($f, 2, 1)) & 0xFE);
    lsb_bits(\$f, 3, 32, 0x55555555);
    lsb_bits(\$f, 35, 16, $contrast);
    lsb_bits(\$f, 51, 8, $gamma);
    print $f;
} elsif ($cmd eq 'rhs1') {
    my ($w, $h, $contrast, $gamma) = @ARGV;
    my ($y, $u, $v) = planes($w, $h);
    # Each pair of lines: both luma lines, then their U, then their V.
    my $f = signed(join '', map { $y->[2 * $_] . $y->[2 * $_ + 1] . $u->[$_] . $v->[$_] } 0 .. $h / 2 - 1);
    substr($f, 1, 1) = chr(ord(substr($f, 1, 1)) & 0xFE);
    lsb_bits(\$f, 2, 16, $contrast);
    lsb_bits(\$f, 18, 8, $gamma);
    print $f;
} elsif ($cmd eq 'rhc2') {
    my ($contrast, $gamma) = @ARGV;
    my $f = <STDIN>;
    substr($f, 0, 1) = chr((ord(substr($f, 0, 1)) & 1) | ($gamma << 4) | 0x0A);
    substr($f, 2, 2) = pack('v', ($contrast << 1) | 1);
    print $f;
} elsif ($cmd eq 'rhs2') {
    my ($contrast, $gamma) = @ARGV;
    my $f = <STDIN>;
    print substr($f, 0, 9), pack('v', $contrast), chr($gamma), "\0" x 13, substr($f, 9);
} elsif ($cmd eq 'null') {
    print pack('C7', 6, 5, 4, 3, 2, 1, 0);
} else {
    die "unknown command $cmd\n";
}
