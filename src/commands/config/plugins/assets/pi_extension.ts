// Pi extension of qv: reports agent activity as branch markers.
// Replaced by the full extension text.
