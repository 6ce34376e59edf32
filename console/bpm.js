// The tempo of a mix, from the mono 16-bit WAV that the program's "MIX_STEMS_FOR_BPM" writes:
// the rise of the level every 5 ms, and the beat period at which that rise repeats best
// (autocorrelation over 60 to 200 bpm), folded into 70 to 180 bpm, with all the precision the
// measure has (the beat map is built from it: a rounded tempo drifts the click off the music).
(function (global) {
  'use strict';

  var FPS = 200;

  function samplesOf(buffer) {
    var v = new DataView(buffer);
    if (v.byteLength < 44 || v.getUint32(0, false) !== 0x52494646 || v.getUint32(8, false) !== 0x57415645) return null;
    var rate = 0, channels = 0, bits = 0;
    for (var at = 12; at + 8 <= v.byteLength;) {
      var id = v.getUint32(at, false), size = v.getUint32(at + 4, true), body = at + 8;
      if (id === 0x666d7420) { channels = v.getUint16(body + 2, true); rate = v.getUint32(body + 4, true); bits = v.getUint16(body + 14, true); }
      else if (id === 0x64617461) {
        if (bits !== 16 || !channels || !rate) return null;
        var frames = Math.floor(Math.min(size, v.byteLength - body) / (2 * channels));
        var out = new Float32Array(frames);
        for (var i = 0; i < frames; ++i) out[i] = v.getInt16(body + i * 2 * channels, true) / 32768;
        return { rate: rate, samples: out };
      }
      at = body + size + (size & 1);
    }
    return null;
  }

  function fromWav(buffer) {
    var audio = samplesOf(buffer);
    if (!audio || audio.samples.length < audio.rate * 2) return 0;
    // The frames' own rate: a hop of whole samples is not exactly 1/200 s at every rate.
    var hop = Math.max(1, Math.round(audio.rate / FPS)), n = Math.floor(audio.samples.length / hop), fps = audio.rate / hop;
    var rise = new Float32Array(n), last = 0;
    for (var f = 0; f < n; ++f) {
      var e = 0;
      for (var k = f * hop; k < (f + 1) * hop; ++k) e += audio.samples[k] * audio.samples[k];
      var level = Math.log(1 + 1000 * e / hop);
      rise[f] = Math.max(0, level - last);
      last = level;
    }
    var memo = {};
    function score(lag) {
      if (memo[lag] === undefined) {
        var s = 0;
        for (var j = lag; j < n; ++j) s += rise[j] * rise[j - lag];
        memo[lag] = lag < n ? s / (n - lag) : 0;
      }
      return memo[lag];
    }
    // Between the frames: the top of the parabola through a lag and its neighbours.
    function top(lag) {
      var a = score(lag - 1), b = score(lag), c = score(lag + 1), d = a - 2 * b + c;
      return lag + (d < 0 ? Math.max(-0.5, Math.min(0.5, 0.5 * (a - c) / d)) : 0);
    }
    var low = Math.floor(fps * 60 / 200), high = Math.ceil(fps * 60 / 60);
    var best = low;
    for (var lag = low; lag <= high; ++lag) if (score(lag) > score(best)) best = lag;
    // The beat repeats at every multiple of its period: the peak near the k-th multiple gives
    // the period to a k-th of a frame. A fit through all of them, as far as the audio goes.
    var period = top(best), num = period, den = 1;
    for (var m = 2; m <= 32 && (m + 1) * period < n / 2; ++m) {
      var guess = Math.round(m * period), peak = guess;
      for (var l = guess - m; l <= guess + m; ++l) if (l > 1 && score(l) > score(peak)) peak = l;
      if (!(score(peak) > 0.5 * score(best))) break;
      num += m * top(peak);
      den += m * m;
    }
    period = num / den;
    var bpm = 60 * fps / period;
    while (bpm < 70) bpm *= 2;
    while (bpm > 180) bpm /= 2;
    return bpm;
  }

  global.TempoEstimate = { fromWav: fromWav };
  if (typeof module !== 'undefined' && module.exports) module.exports = global.TempoEstimate;
})(typeof window !== 'undefined' ? window : this);
