// Placeholder translation unit; replaced by the text trick sources.
