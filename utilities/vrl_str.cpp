#include "vrl_str.h"

#include <stdbool.h>

/* The NUL sentinel plus the 32 digits of 0xFFFFFFFF in base 2. */
#define VRL_STR_DIGITS_SIZE (33U)

/*
 * Writes NUL to numstr[0] and the digits of the 32-bit value at `nump`, least
 * significant first, from numstr[1] on; returns the number of digits.
 */
static int32_t ConvertRadixNumToString(char *numstr, void *nump, int32_t neg, int32_t radix, bool use_caps)
{
    int32_t nlen = 0;
    char *nstrp = numstr;
    uint32_t u;

    *nstrp++ = '\0';

    if (neg != 0)
    {
        /*
         * No sign is printed, only the magnitude's digits: 0 - a in unsigned
         * arithmetic is the magnitude of every int32_t, INT32_MIN included, and
         * its digits need the unsigned division only (no signed helper).
         */
        const int32_t a = *(int32_t *)nump;
        u = (a < 0) ? (0U - (uint32_t)a) : (uint32_t)a;
    }
    else
    {
        u = *(uint32_t *)nump;
    }

    const uint32_t uradix = (uint32_t)radix;
    if (0U == u)
    {
        *nstrp = '0';
        return 1;
    }
    while (0U != u)
    {
        const uint32_t q = u / uradix;
        const uint32_t r = u - (q * uradix);
        if (r < 10U)
        {
            *nstrp++ = (char)('0' + r);
        }
        else if (use_caps)
        {
            *nstrp++ = (char)('A' + (r - 10U));
        }
        else
        {
            *nstrp++ = (char)('a' + (r - 10U));
        }
        ++nlen;
        u = q;
    }
    return nlen;
}

int StrFormatPrintf(const char *fmt, va_list ap, char *buf, printfCb cb)
{
    int32_t count = 0;
    char vstr[VRL_STR_DIGITS_SIZE];
    char *vstrp = 0;
    int32_t vlen = 0;

    for (const char *p = fmt; '\0' != *p; ++p)
    {
        if ('%' != *p)
        {
            cb(buf, &count, *p, 1);
            continue;
        }

        bool use_caps = true;
        uint32_t field_width = 0U;
        uint32_t precision_width = 0U;
        uint8_t radix = 10U;
        bool numeric = true;
        bool is_signed = false;

        ++p;
        while (('0' <= *p) && ('9' >= *p))
        {
            field_width = (field_width * 10U) + (uint32_t)(*p - '0');
            ++p;
        }
        if ('.' == *p)
        {
            ++p;
            precision_width = 0U;
            while (('0' <= *p) && ('9' >= *p))
            {
                precision_width = (precision_width * 10U) + (uint32_t)(*p - '0');
                ++p;
            }
        }
        (void)precision_width; /* read for the grammar; it changes no conversion */

        const char c = *p;
        if ('\0' == c)
        {
            /* The format ended inside the directive: stop at its NUL, emit nothing for it. */
            break;
        }

        switch (c)
        {
            case 'd':
            case 'i':
                is_signed = true;
                break;
            case 'x':
                use_caps = false;
                radix = 16U;
                break;
            case 'X':
            case 'p':
                radix = 16U;
                break;
            case 'o':
                radix = 8U;
                break;
            case 'b':
                radix = 2U;
                break;
            case 'u':
                break;
            default:
                numeric = false;
                break;
        }

        if (numeric)
        {
            /*
             * One 32-bit word, an int32_t for d and i: the signed and unsigned
             * types share it. One call for every radix keeps the division a
             * single unsigned divide-and-remainder per digit.
             */
            uint32_t word = va_arg(ap, uint32_t);
            vlen = ConvertRadixNumToString(vstr, &word, is_signed ? 1 : 0, (int32_t)radix, use_caps);
            vstrp = &vstr[vlen];
            cb(buf, &count, ' ', (int)(field_width - (uint32_t)vlen));
            while ('\0' != *vstrp)
            {
                cb(buf, &count, *vstrp, 1);
                --vstrp;
            }
        }
        else if (('f' == c) || ('F' == c))
        {
            /* No digits are written: the field is all fill, whatever an earlier directive left in vlen. */
            cb(buf, &count, ' ', (int)field_width);
        }
        else if ('c' == c)
        {
            const int32_t cval = va_arg(ap, int);
            cb(buf, &count, (char)(cval & 0xFF), 1);
        }
        else if ('s' == c)
        {
            const char *sval = va_arg(ap, char *);
            if (0 != sval)
            {
                vlen = 0;
                while ('\0' != sval[vlen])
                {
                    ++vlen;
                }
                cb(buf, &count, ' ', (int)(field_width - (uint32_t)vlen));
                while ('\0' != *sval)
                {
                    cb(buf, &count, *sval, 1);
                    ++sval;
                }
            }
        }
        else
        {
            cb(buf, &count, c, 1);
        }
    }
    return (int)count;
}
