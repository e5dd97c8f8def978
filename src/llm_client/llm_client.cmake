# The language-model client.
