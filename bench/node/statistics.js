'use strict';
// The median of a benchmark's repeated measurements, and "median (min-max)".
function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function summary(values, digits) {
  return `${median(values).toFixed(digits)} (${Math.min(...values).toFixed(digits)}-` +
    `${Math.max(...values).toFixed(digits)})`;
}

module.exports = { median, summary };
