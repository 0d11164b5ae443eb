"""mpaframe.Error, in a module of its own so that the extension can raise it."""


class Error(Exception):
    """A result code of the stream reader that is an error: a seek past the end
    (code E_PAST_END), an index that is not one or is damaged (E_INDEX_FORMAT,
    E_INDEX_DAMAGED), a Reader call out of order (E_STATE) or with no bytes
    (E_EMPTY_INPUT). ``code`` is the reader's negative result, ``text`` its words."""

    def __init__(self, code: int, text: str) -> None:
        super().__init__(code, text)
        self.code = code
        self.text = text

    def __str__(self) -> str:
        return "%s (%d)" % (self.text, self.code)
