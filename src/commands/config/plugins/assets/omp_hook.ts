// oh-my-pi hook of qv: reports agent activity as branch markers.
// Replaced by the full hook text.
